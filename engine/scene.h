// Scenes and object templates as data, and the registry of behaviour types.
//
// A scene file assets/scenes/NAME.json holds {"gravity": [x, y], "objects": [...]} plus any
// scene-wide settings the window reads ("camera", "background"). A template file
// assets/templates/NAME.json holds one object. An object is written as
//   {"name": "Player", "tag": "Player", "active": true, "position": [x, y],
//    "body": {"type": "dynamic", "gravityScale": 1, "mass": 1, "fixedRotation": true},
//    "colliders": [{"size": [w, h], "offset": [x, y], "trigger": false}],
//    "widget": {...}, "animator": {...}, "effect": {...}, "look": {...},
//    "behaviours": [{"type": "Player", "RunningSpeed": 8, "anim": "."}],
//    "children": [...]}
// or as a placed template: {"template": "Tyre", "name": "Tyre1", "position": [x, y]}.
// References to other objects are paths of names: in a scene from its root objects
// ("Canvas/GamePanel/Score"), in a template from the template's root ("" or "." is the root
// itself). Anything unknown (a key, a behaviour type, a field, an object, a template) is an
// error that names the file, the object and the field; so is a number no float field can take
// (beyond ±kMaxSceneNumber: the physics would turn it into infinities), a whole number out of
// its field's range, objects nested deeper than kMaxObjectDepth, and a template that places
// itself, directly or through others.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/components.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/physics.h"
#include "engine/ref.h"
#include "engine/widgets.h"

namespace engine {

class World;

// The largest magnitude of a number in scene data. Positions, sizes, speeds and forces here
// are far below it, and the physics stays finite well above it.
inline constexpr double kMaxSceneNumber = 1e6;
// The smallest side of a collider: smaller boxes have no area the physics can work with.
inline constexpr double kMinColliderSide = 1e-3;
// How deeply objects may nest in one file ("children" within "children").
inline constexpr int kMaxObjectDepth = 64;

// A number scene data may give a float field: finite, within ±kMaxSceneNumber.
inline bool IsSceneNumber(const nlohmann::json& j) {
  if (!j.is_number()) return false;
  double v = j.get<double>();
  return v >= -kMaxSceneNumber && v <= kMaxSceneNumber;  // false for NaN too
}
// The words of the error for a number that is not one.
inline std::string SceneNumberProblem(const nlohmann::json& j) {
  return "expected a number from -1000000 to 1000000, got " + j.dump();
}

// A scene or template file that cannot be used. The message names file, object and field.
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TemplateData;

// A handle to an object template, loaded and checked once, shared by every copy.
class Template {
 public:
  Template() = default;
  explicit Template(std::shared_ptr<const TemplateData> d) : data_(std::move(d)) {}
  explicit operator bool() const { return static_cast<bool>(data_); }
  const std::string& name() const;
  const TemplateData* data() const { return data_.get(); }

 private:
  std::shared_ptr<const TemplateData> data_;
};

// Loads (once) and checks assets/templates/NAME.json. Throws SceneError.
Template LoadTemplate(const std::string& name);
// Forgets every loaded template (tests that rewrite asset files).
void ClearTemplateCache();

// Resolves what scene data refers to, while one file is being read.
class LoadContext {
 public:
  virtual ~LoadContext() = default;
  // The object at `path` in the file being read; throws naming file, object and field.
  virtual Object& ResolveObject(const std::string& path) = 0;
  virtual Template ResolveTemplate(const std::string& name) = 0;
  // Throws a SceneError naming the file, the current object and field.
  [[noreturn]] virtual void Fail(const std::string& problem) = 0;
};

using FieldSetter = std::function<void(Behaviour&, const nlohmann::json&, LoadContext&)>;

struct BehaviourType {
  std::string name;
  std::function<std::unique_ptr<Behaviour>()> make;
  std::map<std::string, FieldSetter> fields;
  // Fields every scene must give: tuning values that live in the data only.
  std::set<std::string> required;
  std::map<std::string, std::function<void(Behaviour&)>> operations;
};

// Every behaviour type the scenes may name.
class Registry {
 public:
  static Registry& Get();
  BehaviourType& Add(const std::string& name, std::function<std::unique_ptr<Behaviour>()> make);
  const BehaviourType* Find(const std::string& name) const;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, BehaviourType> types_;
};

// --- reading field values --------------------------------------------------------------

template <class M, class Enable = void>
struct FieldReader;

template <class M>
struct FieldReader<M, std::enable_if_t<std::is_same_v<M, bool>>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, M& out) {
    if (!j.is_boolean()) ctx.Fail("expected true or false, got " + j.dump());
    out = j.get<bool>();
  }
};
template <class M>
struct FieldReader<M, std::enable_if_t<std::is_integral_v<M> && !std::is_same_v<M, bool>>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, M& out) {
    if (!j.is_number_integer()) ctx.Fail("expected a whole number, got " + j.dump());
    bool fits;
    if (j.is_number_unsigned()) {
      fits = std::cmp_less_equal(j.get<std::uint64_t>(), std::numeric_limits<M>::max());
    } else {
      auto v = j.get<std::int64_t>();
      fits = std::in_range<M>(v);
    }
    if (!fits) ctx.Fail("whole number out of range, got " + j.dump());
    out = j.get<M>();
  }
};
template <class M>
struct FieldReader<M, std::enable_if_t<std::is_floating_point_v<M>>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, M& out) {
    if (!IsSceneNumber(j)) ctx.Fail(SceneNumberProblem(j));
    out = j.get<M>();
  }
};
template <class M>
struct FieldReader<M, std::enable_if_t<std::is_enum_v<M>>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, M& out) {
    if (!j.is_number_integer()) ctx.Fail("expected the enumeration's number, got " + j.dump());
    std::underlying_type_t<M> n{};
    FieldReader<std::underlying_type_t<M>>::Read(j, ctx, n);
    out = static_cast<M>(n);
  }
};
template <>
struct FieldReader<std::string> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, std::string& out) {
    if (!j.is_string()) ctx.Fail("expected a text, got " + j.dump());
    out = j.get<std::string>();
  }
};
template <>
struct FieldReader<Vec2> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, Vec2& out) {
    if (!j.is_array() || j.size() != 2 || !IsSceneNumber(j[0]) || !IsSceneNumber(j[1]))
      ctx.Fail("expected [x, y] with numbers from -1000000 to 1000000, got " + j.dump());
    out = {j[0].get<float>(), j[1].get<float>()};
  }
};
template <>
struct FieldReader<Template> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, Template& out) {
    if (!j.is_string()) ctx.Fail("expected a template name, got " + j.dump());
    out = ctx.ResolveTemplate(j.get<std::string>());
  }
};
template <class T>
struct FieldReader<std::vector<T>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, std::vector<T>& out) {
    if (!j.is_array()) ctx.Fail("expected a list, got " + j.dump());
    out.clear();
    for (const auto& e : j) {
      T v{};
      FieldReader<T>::Read(e, ctx, v);
      out.push_back(std::move(v));
    }
  }
};

// Ref<...> fields: a path to an object; for a component or behaviour, the one on that object.
template <class T>
T* ComponentOf(Object& o) {
  if constexpr (std::is_same_v<T, Object>)
    return &o;
  else if constexpr (std::is_same_v<T, Widget>)
    return o.widget();
  else if constexpr (std::is_same_v<T, Animator>)
    return o.animator();
  else if constexpr (std::is_same_v<T, Effect>)
    return o.effect();
  else if constexpr (std::is_same_v<T, Body>)
    return o.body();
  else if constexpr (std::is_same_v<T, Collider>)
    return o.collider();
  else if constexpr (std::is_base_of_v<Behaviour, T>)
    return o.GetBehaviour<T>();
  else
    static_assert(sizeof(T) == 0, "no reference of this kind in scene data");
}

template <class T>
struct FieldReader<Ref<T>> {
  static void Read(const nlohmann::json& j, LoadContext& ctx, Ref<T>& out) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    if (!j.is_string()) ctx.Fail("expected an object path, got " + j.dump());
    Object& o = ctx.ResolveObject(j.get<std::string>());
    T* c = ComponentOf<T>(o);
    if (!c) ctx.Fail("object '" + o.Path() + "' has no " + KindName());
    out = Ref<T>(c, o.life());
  }
  static std::string KindName() {
    if constexpr (std::is_same_v<T, Widget>)
      return "widget";
    else if constexpr (std::is_same_v<T, Animator>)
      return "animator";
    else if constexpr (std::is_same_v<T, Effect>)
      return "effect";
    else if constexpr (std::is_same_v<T, Body>)
      return "body";
    else if constexpr (std::is_same_v<T, Collider>)
      return "collider";
    else
      return "behaviour of the referenced type";
  }
};

// Declares a behaviour type's fields and operations:
//   static const bool reg = engine::RegisterBehaviour<GameManager>("GameManager", [](auto& t) {
//     t.Field("ScoreMultiplier", &GameManager::ScoreMultiplier).Operation("Pause", &GameManager::Pause);
//   });
template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(BehaviourType& t) : t_(t) {}
  template <class M>
  TypeBuilder& Field(const std::string& name, M T::*member) {
    t_.fields[name] = [member](Behaviour& b, const nlohmann::json& j, LoadContext& ctx) {
      FieldReader<M>::Read(j, ctx, static_cast<T&>(b).*member);
    };
    return *this;
  }
  // A field whose value must also pass `check`, which returns "" or what is wrong with it
  // (say "must be above 0"); the error then names the file, the object and the field.
  template <class M, class Check>
  TypeBuilder& Field(const std::string& name, M T::*member, Check check) {
    t_.fields[name] = [member, check](Behaviour& b, const nlohmann::json& j, LoadContext& ctx) {
      M value{};
      FieldReader<M>::Read(j, ctx, value);
      std::string problem = check(value);
      if (!problem.empty()) ctx.Fail(problem + ", got " + j.dump());
      static_cast<T&>(b).*member = std::move(value);
    };
    return *this;
  }
  // A field the scene must give (a tuning value kept in the data, never in code): a
  // behaviour without it fails to load.
  template <class M>
  TypeBuilder& Required(const std::string& name, M T::*member) {
    t_.required.insert(name);
    return Field(name, member);
  }
  // A field read by hand (lists of records and the like).
  TypeBuilder& Custom(const std::string& name, std::function<void(T&, const nlohmann::json&, LoadContext&)> read) {
    t_.fields[name] = [read](Behaviour& b, const nlohmann::json& j, LoadContext& ctx) {
      read(static_cast<T&>(b), j, ctx);
    };
    return *this;
  }
  template <class R>
  TypeBuilder& Operation(const std::string& name, R (T::*fn)()) {
    t_.operations[name] = [fn](Behaviour& b) { (static_cast<T&>(b).*fn)(); };
    return *this;
  }

 private:
  BehaviourType& t_;
};

template <class T, class Fill>
bool RegisterBehaviour(const std::string& name, Fill fill) {
  auto& t = Registry::Get().Add(name, [] { return std::unique_ptr<Behaviour>(new T()); });
  TypeBuilder<T> b(t);
  fill(b);
  return true;
}

// Builds object trees from scene data. Used by the world; exposed for tools and tests.
class SceneBuilder {
 public:
  // Reads and checks a scene file (no objects are created in any world).
  static nlohmann::json ReadSceneFile(const std::string& sceneName);
  // Builds the root objects described by a scene document, fields set and references
  // resolved, not yet in any world. `file` is used in error messages.
  static std::vector<std::unique_ptr<Object>> BuildScene(const nlohmann::json& doc, const std::string& file);
  // Builds one copy of a template, not yet in any world.
  static std::unique_ptr<Object> BuildTemplate(const Template& t);
};

}  // namespace engine
