// Ref<T>: a weak handle to something that lives as long as a scene object (the object
// itself, one of its behaviours or components). It reads as empty once that object has
// been destroyed, so a stale handle can never be followed.
#pragma once

#include <memory>

namespace engine {

// Shared by an object and every handle to it; expires when the object is deleted.
using LifeToken = std::shared_ptr<const int>;

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* ptr, const LifeToken& life) : ptr_(ptr), life_(ptr ? life : LifeToken()) {}
  template <class U>
  Ref(const Ref<U>& other) : ptr_(other.RawUnchecked()), life_(other.Life()) {}

  // The target, or nullptr when it has been destroyed or was never set.
  T* get() const { return life_.expired() ? nullptr : ptr_; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  void reset() {
    ptr_ = nullptr;
    life_.reset();
  }

  T* RawUnchecked() const { return ptr_; }
  const std::weak_ptr<const int>& Life() const { return life_; }

 private:
  template <class U>
  friend class Ref;
  Ref(T* p, std::weak_ptr<const int> life) : ptr_(p), life_(std::move(life)) {}
  T* ptr_ = nullptr;
  std::weak_ptr<const int> life_;
};

}  // namespace engine
