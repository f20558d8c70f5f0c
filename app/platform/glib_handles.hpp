#pragma once

// Owning handles for GLib/GObject values (the GTK backend and the secret
// store both speak GLib): one reference each, released on destruction.

#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>

namespace corvane::platform {

// One strong reference to a GObject. Adopts a reference the caller already
// owns (a constructor's result); use `retain` to take an extra one.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  static GObjectPtr retain(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(const GObjectPtr& other) : GObjectPtr(retain(other.ptr_)) {}
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_) g_object_unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// Filled through `out_param(error)`; holds the error of a failed call.
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Adapter for GLib's `GError** error` out-parameters.
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& target) : target_(target) {}
  ~GErrorOut() { target_.reset(raw_); }
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};

inline std::string error_text(const GErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

}  // namespace corvane::platform
