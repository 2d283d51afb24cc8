// Compiled, never run: the chief header stands alone and brings no system socket header with
// it, and the owners cannot be copied.
#include "sockets/sockets.h"

#include <type_traits>

#if defined(AF_INET) || defined(INADDR_ANY) || defined(SOCKET_ERROR) || defined(FIONREAD)
#error "the library's public headers include a system socket header"
#endif

static_assert(!std::is_copy_constructible_v<NetworkRuntime>);
static_assert(!std::is_copy_assignable_v<NetworkRuntime>);
static_assert(!std::is_copy_constructible_v<TcpSocket>);
static_assert(!std::is_copy_assignable_v<TcpSocket>);
static_assert(!std::is_copy_constructible_v<TcpListener>);
static_assert(!std::is_copy_assignable_v<TcpListener>);
static_assert(!std::is_copy_constructible_v<TcpConnector>);
static_assert(!std::is_copy_assignable_v<TcpConnector>);

static_assert(!std::is_polymorphic_v<TcpSocket>, "the fake is swapped at link time");
static_assert(std::is_base_of_v<TcpSocket, TcpConnector>);
static_assert(sizeof(TcpConnector) == sizeof(TcpSocket), "the connector adds no fields");
static_assert(std::is_same_v<decltype(invalidSocketHandle), const SocketHandle>);
static_assert(invalidSocketHandle == static_cast<SocketHandle>(-1));
