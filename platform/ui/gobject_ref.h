// platform/ui: an owning handle for one GObject reference.
//
// Adoption takes over the reference a constructor function returned. Widgets
// and other GInitiallyUnowned objects come back with a floating reference
// (nobody owns it until a container sinks it): adopting one sinks it, so the
// handle owns a full reference either way and a container that takes the
// widget later adds its own. shared() adds a reference to an object someone
// else owns.
//
// Thread safety: a handle is used by one thread at a time; GObject reference
// counting itself is atomic. GTK objects stay on the main thread.
#pragma once

#include <glib-object.h>

#include <utility>

namespace platform::ui {

template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over the reference `adopted` carries; a floating one is sunk first.
  explicit GObjectRef(T* adopted) : p_(adopted) {
    if (p_ && g_object_is_floating(p_)) g_object_ref_sink(p_);
  }
  // A new reference to an object owned elsewhere.
  static GObjectRef shared(T* object) {
    GObjectRef r;
    if (object) r.p_ = static_cast<T*>(g_object_ref_sink(object));
    return r;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GObjectRef() { reset(); }

  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace platform::ui
