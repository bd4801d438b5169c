/*
 * Turns scene and template JSON into trees of objects, and reports bad input as a SceneError
 * naming the file, object and field. A load reads the file, builds the tree with
 * FileBuilder::BuildObject, hands over the roots with SetRoots, then lets Resolve set behaviour
 * fields and button bindings. Placing a template leads back through LoadTemplate and
 * BuildTemplate, which run a FileBuilder of their own for that file. Function-local statics hold
 * the shared state: the behaviour registry, the template cache, the names under check and the
 * stack of templates being built, from which self-placement is detected.
 */
#include "engine/scene.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "engine/device.h"
#include "engine/world.h"

namespace engine {

using nlohmann::json;

// One parsed template file. The JSON stays in memory because each copy is built from it afresh;
// file is the short path used in error messages.
struct TemplateData {
  std::string name;
  std::string file;
  json root;
};

// An empty handle yields a reference to a static empty string, so the returned reference never
// points at a temporary.
const std::string& Template::name() const {
  static const std::string none;
  return data_ ? data_->name : none;
}

// --- registry ---

Registry& Registry::Get() {
  // Constructed on the first call, so code that registers behaviours during static initialisation
  // would find it ready whatever the order of the source files.
  static Registry r;
  return r;
}

// Adding a name a second time reuses its entry: name and make are replaced, while other members
// such as fields, required and operations keep what they held. The returned reference lets the
// caller go on describing the type.
BehaviourType& Registry::Add(const std::string& name, std::function<std::unique_ptr<Behaviour>()> make) {
  auto& t = types_[name];
  t.name = name;
  t.make = std::move(make);
  return t;
}

// Returns null for an unknown name; FileBuilder turns that into an error that names the object.
const BehaviourType* Registry::Find(const std::string& name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::Names() const {
  std::vector<std::string> out;
  for (auto& [k, v] : types_) out.push_back(k);
  return out;
}

// --- reading files ---

namespace {

std::string Rel(const std::filesystem::path& p) {
  auto assets = Paths::Assets();
  std::error_code ec;
  auto rel = std::filesystem::relative(p, assets.parent_path(), ec);
  return ec || rel.empty() ? p.string() : rel.string();
}

// The word in what only completes the message ("scene" or "template"). A file that can't be opened
// and one that can't be parsed both end in SceneError, the type ResolveTemplate catches in order
// to add its own place.
json ReadJsonFile(const std::filesystem::path& path, const char* what) {
  std::ifstream in(path);
  if (!in) throw SceneError(Rel(path) + ": no such " + what + " file");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw SceneError(Rel(path) + ": not valid JSON: " + e.what());
  }
}

// Accepts the two notations named in the message below and reports everything it turns down
// through fail. For example "#ff8000" gives 255, 128, 0 and, having no fourth pair, the opaque
// alpha 255.
Color ParseColor(const json& j, const std::function<void(const std::string&)>& fail) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      // Reads the two digits starting at i, hence the calls with 1, 3, 5 and 7, which step over
      // the '#'. When stoi throws, the empty catch lets control reach the common fail call.
      auto hex = [&](size_t i) { return static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)); };
      try {
        return Color{hex(1), hex(3), hex(5), s.size() == 9 ? hex(7) : uint8_t(255)};
      } catch (const std::exception&) {
      }
    }
  } else if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    bool ok = true;
    for (auto& e : j) ok = ok && e.is_number_integer() && e.get<int>() >= 0 && e.get<int>() <= 255;
    if (ok)
      return Color{j[0].get<uint8_t>(), j[1].get<uint8_t>(), j[2].get<uint8_t>(),
                   j.size() == 4 ? j[3].get<uint8_t>() : uint8_t(255)};
  }
  fail("expected a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b(, a)], got " + j.dump());
  // Reached only if fail returns. ReadWidget passes callbacks that throw, but a std::function
  // can't promise that to the compiler.
  return {};
}

}  // namespace

namespace {
// The templates whose copies are being built, outermost first.
std::vector<std::string>& TemplatesBeingBuilt() {
  // One stack shared by the nested FileBuilders; a stack inside each builder would see just its
  // own file and miss a cycle that runs through several.
  static std::vector<std::string> stack;
  return stack;
}

// "A -> B -> A" when placing `name` now would build a copy inside a copy of itself; else "".
std::string TemplateCycle(const std::string& name) {
  // The path starts at the earlier occurrence of name, not at the bottom of the stack: with Level,
  // A, B being built, placing A gives "A -> B -> A" and leaves Level out.
  const auto& stack = TemplatesBeingBuilt();
  auto it = std::find(stack.begin(), stack.end(), name);
  if (it == stack.end()) return "";
  std::string path;
  for (; it != stack.end(); ++it) path += *it + " -> ";
  return path + name;
}
}  // namespace

namespace detail {
// One file being turned into objects. Pass one builds the tree; pass two sets behaviour
// fields and button bindings, so references may point anywhere in the file.
class FileBuilder : public LoadContext {
 public:
  // A builder serves one file: BuildObject for its roots, then SetRoots, then Resolve. The file
  // name is used for messages only; isTemplate decides how ResolveObject reads a path.
  FileBuilder(std::string file, bool isTemplate) : file_(std::move(file)), isTemplate_(isTemplate) {}

  // Builds one object and, by recursion, its children. The result comes back without a parent,
  // since linking is left to the caller's AddChild. Behaviours are created here, but their fields
  // wait in pending_ for Resolve, because a field may refer to an object that comes later in the
  // file.
  std::unique_ptr<Object> BuildObject(const json& j, Object* parent, int depth = 1) {
    if (!j.is_object())
      FailAt(parent ? parent->Path() : "(root)", "", "an object must be a JSON object, got " + j.dump());
    // The root counts as level 1, so a chain of exactly kMaxObjectDepth objects still passes. The
    // limit is tested before the recursion goes further down.
    if (depth > kMaxObjectDepth)
      FailAt(parent ? parent->Path() : "(root)", "children",
             "objects nested deeper than " + std::to_string(kMaxObjectDepth) + " levels");
    // A name of the wrong type falls back to "Object" for the moment, so that the error two lines
    // on has a path to report.
    std::string name = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : "Object";
    std::string where = parent ? parent->Path() + "/" + name : name;
    if (j.contains("name") && !j["name"].is_string()) FailAt(where, "name", "expected a text, got " + j["name"].dump());
    static const std::set<std::string> known = {"name",       "tag",       "active",  "position", "look",
                                                "body",       "colliders", "widget",  "animator", "effect",
                                                "behaviours", "children",  "template"};
    // Keys that start with an underscore are let through unread, which leaves room for notes in
    // the file; a misspelt key is an error instead of being silently ignored.
    for (auto& [k, v] : j.items())
      if (!known.count(k) && k.rfind('_', 0) != 0) FailAt(where, k, "unknown key");

    std::unique_ptr<Object> o;
    // The copy comes back complete: its own builder has already resolved its references against
    // the template's root. Only name, tag, active and position may then be laid over it, so the
    // other known keys are refused first.
    if (j.contains("template")) {
      if (!j["template"].is_string()) FailAt(where, "template", "expected a template name");
      for (const char* k : {"look", "body", "colliders", "widget", "animator", "effect", "behaviours", "children"})
        if (j.contains(k)) FailAt(where, k, "a placed template takes only name, tag, active and position");
      // ResolveTemplate reports its failures through current_ and field_, which otherwise belong
      // to pass two, so they are set before the call.
      current_ = where;
      field_ = "template";
      Template t = ResolveTemplate(j["template"].get<std::string>());
      // BuildTemplate makes the same test, but here the message can name the object that does the
      // placing.
      if (auto cycle = TemplateCycle(t.name()); !cycle.empty())
        FailAt(where, "template", "the template \"" + t.name() + "\" places itself: " + cycle);
      o = SceneBuilder::BuildTemplate(t);
    } else {
      o = std::make_unique<Object>(name);
    }
    // Without a name key, a placed template keeps the name of its own root instead of becoming
    // "Object".
    if (j.contains("name")) o->name = name;
    // Stays valid after o is moved out on return, as moving a unique_ptr doesn't move the object;
    // pending_ and the children rely on that.
    Object* self = o.get();
    // Paths in the error messages of this object.
    o->parent_ = parent;
    where = self->Path();
    o->parent_ = nullptr;

    // Returns null when the key is absent and throws when its value has the wrong form, so the
    // code below handles only good values. A key present with the value null counts as wrong, not
    // as absent.
    auto want = [&](const char* key, auto check, const char* expected) -> const json* {
      if (!j.contains(key)) return nullptr;
      const json& v = j[key];
      if (!check(v)) FailAt(where, key, std::string("expected ") + expected + ", got " + v.dump());
      return &v;
    };
    auto isStr = [](const json& v) { return v.is_string(); };
    auto isBool = [](const json& v) { return v.is_boolean(); };
    auto isObj = [](const json& v) { return v.is_object(); };
    auto isArr = [](const json& v) { return v.is_array(); };
    auto isVec = [](const json& v) {
      return v.is_array() && v.size() == 2 && IsSceneNumber(v[0]) && IsSceneNumber(v[1]);
    };
    auto isNum = [](const json& v) { return IsSceneNumber(v); };
    // Colliders need a lower bound on their sides as well as a number in range, so a size with a
    // zero or negative side is refused here, before Physics::Add makes a box of it.
    auto isSide = [](const json& v) { return IsSceneNumber(v) && v.get<double>() >= kMinColliderSide; };

    if (auto v = want("tag", isStr, "a text")) o->tag = v->get<std::string>();
    if (auto v = want("active", isBool, "true or false")) o->activeSelf_ = v->get<bool>();
    if (auto v = want("position", isVec, "[x, y] with numbers from -1000000 to 1000000"))
      o->local_ = {(*v)[0].get<float>(), (*v)[1].get<float>()};
    if (auto v = want("look", isObj, "an object")) o->look = *v;

    if (auto v = want("body", isObj, "an object")) {
      Body& b = o->AddBody();
      // The order of the branches matters: good values are taken first, and later branches for the
      // same key only see bad ones. A mass of 0 fails the test for being above 0 and so reaches
      // the branch that explains the allowed range.
      for (auto& [k, e] : v->items()) {
        std::string f = "body." + k;
        if (k == "type") {
          // A value that isn't text becomes the empty string, matches none of the three types and
          // ends in the same error as an unknown word.
          std::string t = e.is_string() ? e.get<std::string>() : "";
          if (t == "dynamic")
            b.type = BodyType::Dynamic;
          else if (t == "kinematic")
            b.type = BodyType::Kinematic;
          else if (t == "static")
            b.type = BodyType::Static;
          else
            FailAt(where, f, "expected \"dynamic\", \"kinematic\" or \"static\", got " + e.dump());
        } else if (k == "gravityScale" && isNum(e))
          b.gravityScale = e.get<float>();
        else if (k == "mass" && isNum(e) && e.get<float>() > 0)
          b.mass = e.get<float>();
        else if (k == "fixedRotation" && e == true) {
          // every body keeps its rotation fixed (engine/physics.h)
        } else if (k == "fixedRotation")
          FailAt(where, f,
                 "bodies never turn, so only true is allowed (a turning body would move differently on another "
                 "platform), got " +
                     e.dump());
        else if (k == "gravityScale" || k == "mass")
          FailAt(where, f, SceneNumberProblem(e) + (k == "mass" ? ", above 0" : ""));
        else
          FailAt(where, f, "unknown key or wrong value " + e.dump());
      }
    }
    if (auto v = want("colliders", isArr, "a list")) {
      for (auto& c : *v) {
        if (!c.is_object()) FailAt(where, "colliders", "expected an object, got " + c.dump());
        Collider& col = o->AddCollider();
        // No fixture exists yet, so these values are merely stored, and SetEnabled changes just
        // the flag; Physics::Add reads them later. The size is the full extent: [2, 1] becomes
        // half sides of 1 and 0.5 there.
        for (auto& [k, e] : c.items()) {
          std::string f = "colliders." + k;
          if (k == "size" && e.is_array() && e.size() == 2 && isSide(e[0]) && isSide(e[1]))
            col.size = {e[0].get<float>(), e[1].get<float>()};
          else if (k == "offset" && isVec(e))
            col.offset = {e[0].get<float>(), e[1].get<float>()};
          else if (k == "trigger" && isBool(e))
            col.isTrigger = e.get<bool>();
          else if (k == "friction" && isNum(e))
            col.friction = e.get<float>();
          else if (k == "enabled" && isBool(e))
            col.SetEnabled(e.get<bool>());
          else if (k == "size")
            FailAt(where, f, "expected [width, height] from 0.001 to 1000000, got " + e.dump());
          else if (k == "offset")
            FailAt(where, f, "expected [x, y] with numbers from -1000000 to 1000000, got " + e.dump());
          else if (k == "friction")
            FailAt(where, f, SceneNumberProblem(e));
          else
            FailAt(where, f, "unknown key or wrong value " + e.dump());
        }
      }
    }
    if (auto v = want("widget", isObj, "an object")) ReadWidget(*o, *v, where);
    if (auto v = want("animator", isObj, "an object")) {
      Animator& a = o->AddAnimator();
      for (auto& [k, e] : v->items()) {
        std::string f = "animator." + k;
        if (k == "ints" && isObj(e)) {
          for (auto& [p, val] : e.items()) {
            // The parser stores non-negative whole numbers as unsigned and negative ones as
            // signed, so each is range-checked in its own type before the narrowing get<int>. With
            // a 32-bit int, 3000000000 is refused instead of wrapping round; 1.0 is refused too,
            // being a floating-point value.
            bool fits = val.is_number_unsigned()
                            ? std::in_range<int>(val.get<std::uint64_t>())
                            : val.is_number_integer() && std::in_range<int>(val.get<std::int64_t>());
            if (!fits) FailAt(where, f + "." + p, "expected a whole number, got " + val.dump());
            a.DeclareInt(p, val.get<int>());
          }
        } else if (k == "bools" && isObj(e)) {
          for (auto& [p, val] : e.items()) {
            if (!val.is_boolean()) FailAt(where, f + "." + p, "expected true or false");
            a.DeclareBool(p, val.get<bool>());
          }
        } else if (k == "triggers" && isArr(e)) {
          for (auto& t : e) {
            if (!t.is_string()) FailAt(where, f, "expected names");
            a.DeclareTrigger(t.get<std::string>());
          }
        } else if (k == "states" && isArr(e)) {
          for (auto& t : e) {
            if (!t.is_string()) FailAt(where, f, "expected names");
            a.DeclareState(t.get<std::string>());
          }
        } else {
          FailAt(where, f, "unknown key or wrong value " + e.dump());
        }
      }
    }
    if (auto v = want("effect", isObj, "an object")) {
      Effect& e = o->AddEffect();
      for (auto& [k, val] : v->items()) {
        if (k == "kind" && val.is_string())
          e.kind = val.get<std::string>();
        else
          FailAt(where, "effect." + k, "unknown key or wrong value " + val.dump());
      }
    }
    if (auto v = want("behaviours", isArr, "a list")) {
      for (auto& bj : *v) {
        if (!bj.is_object() || !bj.contains("type") || !bj["type"].is_string())
          FailAt(where, "behaviours", "each behaviour needs a \"type\", got " + bj.dump());
        std::string type = bj["type"].get<std::string>();
        const BehaviourType* bt = Registry::Get().Find(type);
        if (!bt) FailAt(where, "behaviours", "unknown behaviour type \"" + type + "\"");
        auto b = bt->make();
        // Type name and owner are filled in before pass two, so a field setter that runs there
        // already finds the behaviour attached to its object.
        b->typeName_ = type;
        b->object_ = self;
        if (bj.contains("enabled")) {
          if (!bj["enabled"].is_boolean()) FailAt(where, type + ".enabled", "expected true or false");
          b->enabled_ = bj["enabled"].get<bool>();
        }
        // Keeps the address of the JSON entry, not a copy, so the document must stay alive and
        // unchanged until Resolve has run. The behaviour's address outlives the move on the next
        // line.
        pending_.push_back({self, b.get(), bt, &bj});
        self->behaviours_.push_back(std::move(b));
      }
    }
    if (auto v = want("children", isArr, "a list")) {
      for (auto& cj : *v) {
        // While a child is built, its ancestors are linked in the same way, so an error deep down
        // reads "A/B/C" instead of starting at the nearest parent. The link is undone before
        // AddChild, leaving this object unattached until its own caller adopts it.
        o->parent_ = parent;  // so the child's error path is complete
        auto child = BuildObject(cj, self, depth + 1);
        o->parent_ = nullptr;
        self->AddChild(std::move(child));
      }
    }
    return o;
  }

  // Most branches test key and type together, so a known key with a value of the wrong type falls
  // through to the last branch. The fail helper always throws; the lines after it count on that,
  // such as the use of it->second once the kind has been looked up.
  void ReadWidget(Object& o, const json& v, const std::string& where) {
    Widget& w = o.AddWidget();
    auto fail = [&](const std::string& k, const std::string& msg) { FailAt(where, "widget." + k, msg); };
    for (auto& [k, e] : v.items()) {
      if (k == "kind") {
        static const std::map<std::string, WidgetKind> kinds = {
            {"panel", WidgetKind::Panel},   {"text", WidgetKind::Text},     {"image", WidgetKind::Image},
            {"slider", WidgetKind::Slider}, {"button", WidgetKind::Button}, {"input", WidgetKind::Input}};
        auto it = e.is_string() ? kinds.find(e.get<std::string>()) : kinds.end();
        if (it == kinds.end()) fail(k, "expected panel, text, image, slider, button or input, got " + e.dump());
        w.kind = it->second;
      } else if (k == "rect") {
        if (!e.is_array() || e.size() != 4) fail(k, "expected [x, y, width, height]");
        for (auto& n : e)
          if (!IsSceneNumber(n))
            fail(k, "expected [x, y, width, height] with numbers from -1000000 to 1000000, got " + e.dump());
        w.rect = {e[0].get<float>(), e[1].get<float>(), e[2].get<float>(), e[3].get<float>()};
      } else if (k == "color") {
        w.color = ParseColor(e, [&, key = k](const std::string& m) { fail(key, m); });
      } else if (k == "textColor") {
        w.textColor = ParseColor(e, [&, key = k](const std::string& m) { fail(key, m); });
      } else if (k == "text" && e.is_string()) {
        w.text = e.get<std::string>();
      } else if (k == "fontSize" && IsSceneNumber(e)) {
        w.fontSize = e.get<float>();
      } else if (k == "align" && e.is_string() && (e == "left" || e == "center" || e == "right")) {
        w.align = e.get<std::string>();
      } else if (k == "picture" && e.is_string()) {
        w.picture = e.get<std::string>();
      } else if (k == "radial" && e.is_boolean()) {
        w.radial = e.get<bool>();
      } else if (k == "fill" && IsSceneNumber(e)) {
        w.fillAmount = e.get<float>();
      } else if (k == "min" && IsSceneNumber(e)) {
        w.minValue = e.get<float>();
      } else if (k == "max" && IsSceneNumber(e)) {
        w.maxValue = e.get<float>();
      } else if (k == "value" && IsSceneNumber(e)) {
        w.value = e.get<float>();
      } else if (k == "interactable" && e.is_boolean()) {
        w.interactable = e.get<bool>();
      } else if (k == "placeholder" && e.is_string()) {
        w.placeholder = e.get<std::string>();
      } else if (k == "password" && e.is_boolean()) {
        w.password = e.get<bool>();
      } else if (k == "limit" && e.is_number_integer() && e.get<int>() >= 0) {
        w.characterLimit = e.get<int>();
      } else if ((k == "onClick" || k == "onSubmit") && (e.is_object() || e.is_array())) {
        bool submit = k == "onSubmit";
        auto& list_of = submit ? w.onSubmit : w.onClick;
        // A single binding is wrapped in a list so that both notations share one loop. The list is
        // a local copy, which is why Binding stores its JSON by value where Pending can keep a
        // pointer.
        json list = e.is_array() ? e : json::array({e});
        for (auto& b : list) {
          if (!b.is_object() || !b.contains("object") || !b.contains("behaviour") || !b.contains("operation") ||
              !b["object"].is_string() || !b["behaviour"].is_string() || !b["operation"].is_string())
            fail(k, "expected {\"object\": path, \"behaviour\": type, \"operation\": name}, got " + b.dump());
          // The target may not be built yet, so an empty slot is reserved and its index noted;
          // Resolve fills it. Two entries get indices 0 and 1, which keeps the bindings in file
          // order.
          bindings_.push_back({&o, list_of.size(), b, submit});
          list_of.push_back({});
        }
      } else {
        fail(k, "unknown key or wrong value " + e.dump());
      }
    }
  }

  // Pass two.
  void Resolve() {
    // Needs the whole tree and the roots. An object's behaviours come before those of its
    // children, as pass one queued them. current_ and field_ are set ahead of each step because
    // setters, ResolveObject and Fail take the place of an error from there.
    for (auto& p : pending_) {
      current_ = p.object->Path();
      for (auto& [k, v] : p.data->items()) {
        if (k == "type" || k == "enabled") continue;
        field_ = p.type->name + "." + k;
        auto it = p.type->fields.find(k);
        if (it == p.type->fields.end()) {
          // Tested only after the lookup, so a registered field whose name starts with an
          // underscore is still set.
          if (k.rfind('_', 0) == 0) continue;  // a designer's comment (unless a field is named so)
          Fail("unknown field");
        }
        it->second(*p.behaviour, v, *this);
      }
      // Checks presence only, since a value that is there has already gone through its setter
      // above.
      for (const std::string& name : p.type->required) {
        field_ = p.type->name + "." + name;
        if (!p.data->contains(name)) Fail("required field missing");
      }
    }
    for (auto& b : bindings_) {
      current_ = b.object->Path();
      field_ = b.submit ? "widget.onSubmit" : "widget.onClick";
      // Object, behaviour type and operation are checked now, so a wrong binding fails the load
      // and not the first click.
      Object& target = ResolveObject(b.data["object"].get<std::string>());
      std::string type = b.data["behaviour"].get<std::string>();
      std::string op = b.data["operation"].get<std::string>();
      const BehaviourType* bt = Registry::Get().Find(type);
      if (!bt) Fail("unknown behaviour type \"" + type + "\"");
      if (!target.GetBehaviourByType(type)) Fail("object '" + target.Path() + "' has no " + type);
      if (!bt->operations.count(op)) Fail(type + " has no operation \"" + op + "\"");
      auto& list = b.submit ? b.object->widget()->onSubmit : b.object->widget()->onClick;
      // Fills the slot that ReadWidget reserved. Indexing, unlike appending, can't shift the other
      // entries.
      list[b.index] = ButtonBinding{target.ref(), type, op};
    }
  }

  // Must be called before Resolve: with no roots, a path lookup finds nothing and fails.
  void SetRoots(std::vector<Object*> roots) { roots_ = std::move(roots); }

  // In a template the whole path is looked up from its root. In a scene the first part picks a
  // root by name: "Canvas/Panel/Ok" searches for "Panel/Ok" under Canvas, and a path without a
  // slash leaves an empty rest. Roots may share a name; the first one under which the rest is
  // found wins. Never returns without an object, as a miss throws.
  Object& ResolveObject(const std::string& path) override {
    Object* found = nullptr;
    if (isTemplate_) {
      if (!roots_.empty()) found = roots_.front()->Find(path);
    } else {
      std::string first = path.substr(0, path.find('/'));
      std::string rest = path.find('/') == std::string::npos ? "" : path.substr(path.find('/') + 1);
      for (Object* r : roots_)
        if (r->name == first) {
          found = r->Find(rest);
          if (found) break;
        }
    }
    if (!found) Fail("no object at path \"" + path + "\"");
    return *found;
  }

  // Wraps the inner error in the place that asked for the template, so with nested templates the
  // message leads from the outer file to the innermost cause.
  Template ResolveTemplate(const std::string& name) override {
    try {
      return LoadTemplate(name);
    } catch (const SceneError& e) {
      FailAt(current_, field_, std::string("template \"") + name + "\" cannot be used: " + e.what());
    }
  }

  // For code that doesn't know where it is in the file, such as field setters; it reports whatever
  // place was last stored in current_ and field_.
  [[noreturn]] void Fail(const std::string& problem) override { FailAt(current_, field_, problem); }

  // Pass one calls this directly with an explicit place. An empty field is left out of the
  // message, as when an entry isn't an object at all.
  [[noreturn]] void FailAt(const std::string& object, const std::string& field, const std::string& problem) {
    std::string msg = file_ + ": object '" + object + "'";
    if (!field.empty()) msg += ", field '" + field + "'";
    throw SceneError(msg + ": " + problem);
  }

 private:
  // A behaviour whose fields are still to be set. Nothing here is owned: the tree owns the object
  // and the behaviour, and the caller's document owns the data.
  struct Pending {
    Object* object;
    Behaviour* behaviour;
    const BehaviourType* type;
    const json* data;
  };
  // A button or input binding still to be resolved; index is its reserved slot in the widget's
  // onClick or onSubmit list.
  struct Binding {
    Object* object;
    size_t index;
    json data;
    bool submit = false;  // an input field's onSubmit, else a button's onClick
  };
  std::string file_;
  bool isTemplate_;
  std::vector<Object*> roots_;
  std::vector<Pending> pending_;
  std::vector<Binding> bindings_;
  std::string current_, field_;
};

}  // namespace detail

namespace {
using detail::FileBuilder;

std::map<std::string, std::shared_ptr<TemplateData>>& TemplateCache() {
  static std::map<std::string, std::shared_ptr<TemplateData>> cache;
  return cache;
}
// Names whose trial copy is being built by LoadTemplate right now.
std::set<std::string>& Checking() {
  static std::set<std::string> s;
  return s;
}

}  // namespace

// Returns the cached template or reads, caches and checks it. If A places B and B places A,
// loading A starts checking B, whose lookup of A is answered by the cache; the cycle test then
// throws, and both names leave the cache as the exception passes through.
Template LoadTemplate(const std::string& name) {
  auto& cache = TemplateCache();
  if (auto it = cache.find(name); it != cache.end()) return Template(it->second);
  // Slashes and ".." are refused before the name becomes part of a path. Cached names have passed
  // this test already.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    throw SceneError("\"" + name + "\" is not a template name");
  auto path = Paths::Assets() / "templates" / (name + ".json");
  auto data = std::make_shared<TemplateData>();
  data->name = name;
  data->file = Rel(path);
  data->root = ReadJsonFile(path, "template");
  cache[name] = data;
  // A template may name itself (an environment piece that places the next one), so it is in
  // the cache while its first copy is built; a failed check takes it out again.
  if (!Checking().count(name)) {
    Checking().insert(name);
    try {
      // Building a copy is the check, and the copy is discarded at once. Behaviours are therefore
      // created and their fields set one extra time per load, and mistakes in a template show up
      // when it is loaded, not when it is first placed.
      SceneBuilder::BuildTemplate(Template(data));
    } catch (...) {
      Checking().erase(name);
      cache.erase(name);
      throw;
    }
    Checking().erase(name);
  }
  return Template(data);
}

// The next LoadTemplate of a name reads its file again and repeats the check.
void ClearTemplateCache() { TemplateCache().clear(); }

// Checks only the outer shape, a list under "objects"; the entries themselves are examined by
// BuildScene. The path for messages is stored in the document under "_file".
json SceneBuilder::ReadSceneFile(const std::string& sceneName) {
  if (sceneName.empty() || sceneName.find('/') != std::string::npos || sceneName.find("..") != std::string::npos)
    throw SceneError("\"" + sceneName + "\" is not a scene name");
  auto path = Paths::Assets() / "scenes" / (sceneName + ".json");
  json doc = ReadJsonFile(path, "scene");
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
    throw SceneError(Rel(path) + ": a scene file is an object with a list \"objects\"");
  doc["_file"] = Rel(path);
  return doc;
}

// Expects a document that has "objects", as ReadSceneFile ensures. Every root is built before
// Resolve runs, so a field in the first may refer to the last. An exception on the way frees what
// has been built so far.
std::vector<std::unique_ptr<Object>> SceneBuilder::BuildScene(const json& doc, const std::string& file) {
  FileBuilder fb(file, false);
  std::vector<std::unique_ptr<Object>> roots;
  std::vector<Object*> raw;
  for (auto& oj : doc["objects"]) {
    roots.push_back(fb.BuildObject(oj, nullptr));
    // The raw pointers hold even when roots grows, because only the unique_ptrs move.
    raw.push_back(roots.back().get());
  }
  fb.SetRoots(raw);
  fb.Resolve();
  return roots;
}

// Builds a fresh, unattached copy with its references resolved inside the copy. The cycle test is
// repeated here for callers that don't come through BuildObject, such as the check in
// LoadTemplate.
std::unique_ptr<Object> SceneBuilder::BuildTemplate(const Template& t) {
  if (!t) throw SceneError("an empty template was placed");
  if (auto cycle = TemplateCycle(t.name()); !cycle.empty())
    throw SceneError(t.data()->file + ": the template \"" + t.name() + "\" places itself: " + cycle);
  auto& stack = TemplatesBeingBuilt();
  stack.push_back(t.name());
  // Takes the name off the stack on an exception too. Left behind after a failed build, it would
  // make the next attempt to place that template look like a cycle.
  struct Pop {
    std::vector<std::string>& s;
    ~Pop() { s.pop_back(); }
  } pop{stack};
  FileBuilder fb(t.data()->file, true);
  auto root = fb.BuildObject(t.data()->root, nullptr);
  fb.SetRoots({root.get()});
  fb.Resolve();
  return root;
}

}  // namespace engine
