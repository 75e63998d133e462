/*
 * Sends a single datagram to a Unix socket taken from the environment, returning silently at
 * whichever step fails.
 */
#include "cmd/quorvin/service_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace quorvin {

void NotifyServiceManager(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  // An empty value is refused here too, as its first character is the terminator.
  if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The address length ends with the name, since trailing zeros would count as part of an abstract
  // name: "@ab" adds 3 to the offset.
  [[maybe_unused]] ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

}  // namespace quorvin
