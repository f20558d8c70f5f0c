#pragma once

// Owning handles for GLib/GObject values (the GTK backend and the secret
// store both speak GLib): one reference each, released on destruction, so
// nothing is freed by hand.

#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>

namespace corvane::platform {

// One strong reference to a reference-counted C value, taken with `Ref` and
// dropped with `Unref`. Adopts a reference the caller already owns (a
// constructor's result); use `retain` to take an extra one.
template <class T, auto Ref, auto Unref>
class RefPtr {
 public:
  RefPtr() = default;
  explicit RefPtr(T* adopted) : ptr_(adopted) {}
  static RefPtr retain(T* borrowed) {
    if (borrowed) Ref(borrowed);
    return RefPtr(borrowed);
  }
  RefPtr(const RefPtr& other) : RefPtr(retain(other.ptr_)) {}
  RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~RefPtr() {
    if (ptr_) Unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Any GObject: widgets' models, web views' helpers, JSC values and contexts.
template <class T>
using GObjectPtr = RefPtr<T, g_object_ref, g_object_unref>;

using UriPtr = RefPtr<GUri, g_uri_ref, g_uri_unref>;

// Adopts an owned reference; `retain` sinks a floating one.
using VariantPtr = RefPtr<GVariant, g_variant_ref_sink, g_variant_unref>;

// Values with one owner and a free function rather than a reference count.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Filled through `GErrorOut(error)`; holds the error of a failed call.
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GCharPtr = std::unique_ptr<char, FreeWith<g_free>>;
// A NULL-terminated array of strings, freed with its strings.
using GStrvPtr = std::unique_ptr<char*, FreeWith<g_strfreev>>;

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
