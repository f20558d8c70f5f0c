#pragma once

// Typed signal connections: a handler names the type of its user data as its
// last parameter and the connection checks it against the data it is given,
// so no handler casts a gpointer.

#include <memory>
#include <tuple>
#include <type_traits>

#include <glib-object.h>

namespace corvane::platform::gtk {

namespace signal_detail {

template <class F>
struct LastParameter;
template <class R, class... A>
struct LastParameter<R (*)(A...)> {
  using type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

template <class Data, class F>
GCallback checked(F handler) {
  auto function = +handler;  // a function, or a lambda without captures
  static_assert(std::is_same_v<typename LastParameter<decltype(function)>::type, Data*>,
                "the handler's last parameter receives the connection's data");
  return reinterpret_cast<GCallback>(function);
}

}  // namespace signal_detail

// Connects `handler(<the signal's parameters>..., Data* data)` to `signal` of
// `instance`. `data` must outlive the connection.
template <class Data, class F>
gulong connect(gpointer instance, const char* signal, F handler, Data* data) {
  return g_signal_connect_data(instance, signal, signal_detail::checked<Data>(handler), data,
                               nullptr, GConnectFlags{});
}

// The same with data the connection owns: it is deleted when the connection
// goes (the instance is finalised or the handler disconnected).
template <class Data, class F>
gulong connect(gpointer instance, const char* signal, F handler, std::unique_ptr<Data> data) {
  return g_signal_connect_data(
      instance, signal, signal_detail::checked<Data>(handler), data.release(),
      +[](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, GConnectFlags{});
}

}  // namespace corvane::platform::gtk
