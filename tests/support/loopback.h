// Test support: a raw TCP connection to a port on 127.0.0.1, for tests and benchmarks that speak
// HTTP by hand (slow or idle clients, oversized bodies).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "core/zolt_fd.h"

namespace zoltsh::testing {

// A connected socket, or an invalid descriptor when the connection failed.
inline ZOLTUniqueFd ConnectLoopback(int port) {
  ZOLTUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fd.reset();
  return fd;
}

}  // namespace zoltsh::testing
