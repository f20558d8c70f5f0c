// libcurl, loaded on the first HTTP request instead of at start-up.
//
// Linked normally, libcurl brings a dozen libraries with it (OpenSSL, GnuTLS
// through librtmp and libldap, libssh2, SASL, ...), all relocated at once and
// several initialised by their own constructors: about 4 MiB of resident
// memory in a window that may never make a request. The program therefore
// links these stand-ins for the few libcurl functions the HTTP client calls
// (core/http.cpp) and, with --as-needed, records no dependency on libcurl.
// The first call to any of them opens libcurl and runs its global
// initialisation exactly once, whichever thread gets there first. Should
// libcurl be missing, every call fails the way libcurl reports a failure, so
// the client's "cannot initialise" path is taken.
//
// The stand-ins are hidden: nothing outside the executable can bind to them,
// so libcurl's own calls stay inside libcurl.

#define CURL_DISABLE_TYPECHECK  // the type-checking macros would shadow the definitions below

#include <dlfcn.h>

#include <cstdarg>

#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

// The soname of the libcurl ABI the program is compiled against.
constexpr char kLibcurl[] = "libcurl.so.4";

struct Libcurl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  // POSIX guarantees that dlsym's object pointer converts to the function.
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

const Libcurl* open_libcurl() {
  // Never closed: libcurl and the TLS libraries do not support unloading.
  void* library = dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static Libcurl curl{};
  const bool bound =
      bind(library, "curl_global_init", curl.global_init) &&
      bind(library, "curl_easy_init", curl.easy_init) &&
      bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
      bind(library, "curl_easy_reset", curl.easy_reset) &&
      bind(library, "curl_easy_setopt", curl.easy_setopt) &&
      bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
      bind(library, "curl_easy_strerror", curl.easy_strerror) &&
      bind(library, "curl_easy_pause", curl.easy_pause) &&
      bind(library, "curl_multi_init", curl.multi_init) &&
      bind(library, "curl_multi_cleanup", curl.multi_cleanup) &&
      bind(library, "curl_multi_add_handle", curl.multi_add_handle) &&
      bind(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
      bind(library, "curl_multi_perform", curl.multi_perform) &&
      bind(library, "curl_multi_poll", curl.multi_poll) &&
      bind(library, "curl_multi_wakeup", curl.multi_wakeup) &&
      bind(library, "curl_multi_info_read", curl.multi_info_read) &&
      bind(library, "curl_multi_strerror", curl.multi_strerror) &&
      bind(library, "curl_slist_append", curl.slist_append) &&
      bind(library, "curl_slist_free_all", curl.slist_free_all);
  if (!bound || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &curl;
}

// The library, opened and initialised by the first caller (a function-local
// static is initialised once, other threads wait for it); null if unusable.
const Libcurl* libcurl() {
  static const Libcurl* const curl = open_libcurl();
  return curl;
}

}  // namespace

extern "C" {

CURL* curl_easy_init() {
  const Libcurl* curl = libcurl();
  return curl ? curl->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (const Libcurl* curl = libcurl()) curl->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (const Libcurl* curl = libcurl()) curl->easy_reset(handle);
}

// The option number tells the type of its one argument, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Libcurl* curl = libcurl();
  if (curl == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = curl->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = curl->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Every callback type shares one representation; libcurl reads it back
    // as the type the option documents.
    code = curl->easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = curl->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = curl->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Libcurl* curl = libcurl();
  if (curl == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = curl->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  const Libcurl* curl = libcurl();
  return curl ? curl->easy_strerror(code) : "libcurl is not available";
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  const Libcurl* curl = libcurl();
  return curl ? curl->easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init() {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned extra_count, int timeout_ms,
                          int* ready) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_info_read(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  const Libcurl* curl = libcurl();
  return curl ? curl->multi_strerror(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
  const Libcurl* curl = libcurl();
  return curl ? curl->slist_append(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Libcurl* curl = libcurl()) curl->slist_free_all(list);
}

}  // extern "C"
