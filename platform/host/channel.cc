/*
 * Wraps a socket descriptor that Channel owns and closes, giving deadline-bounded transfers on top
 * of it. Every send and receive first waits in Wait, which polls until deadline_ and marks
 * timedOut_ when it passes. Frames are a four-byte big-endian length followed by that many bytes,
 * at most kMaxFrame. Single bytes and descriptors passed with SCM_RIGHTS use the same
 * wait-then-try loop, and all calls fail once the descriptor is closed.
 */
#include "host/channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ZOLT::Host {

Channel::~Channel() { Close(); }

// Only the descriptor moves; the other channel is left at -1 so its destructor closes nothing, and
// deadline_ and timedOut_ stay this channel's own.
Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Can be called again safely, since fd_ is reset to -1.
void Channel::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Channel::Wait(short events) {
  const bool forever = deadline_ == Clock::time_point::max();
  for (;;) {
    long long left = -1;
    if (!forever) {
      // Rounding up keeps 0.4 ms of remaining time from counting as expired; each poll lasts at
      // most 60 s, so a deadline 150 s away polls for 60, 60 and 30 s.
      left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        timedOut_ = true;
        return false;
      }
    }
    pollfd pfd{fd_, events, 0};
    int n = ::poll(&pfd, 1, left < 0 ? -1 : static_cast<int>(std::min(left, 60000LL)));
    if (n > 0) return true;
    // A poll timeout (n == 0) loops back and recomputes the time left, which then sets timedOut_.
    if (n < 0 && errno != EINTR) return false;
  }
}

bool Channel::WriteAll(const char* data, size_t len) {
  while (len > 0) {
    if (!Wait(POLLOUT)) return false;
    ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Readiness can still give EAGAIN with MSG_DONTWAIT; that goes back to Wait instead of
    // blocking.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool Channel::ReadAll(char* data, size_t len) {
  while (len > 0) {
    if (!Wait(POLLIN)) return false;
    ssize_t n = ::recv(fd_, data, len, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // recv returning 0 means the peer closed; bytes already read stay in the buffer.
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool Channel::SendFrame(const std::string& data) {
  if (fd_ < 0 || data.size() > kMaxFrame) return false;
  auto len = static_cast<uint32_t>(data.size());
  // A 300-byte payload gets the header bytes 0, 0, 1, 44.
  char head[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                  static_cast<char>(len >> 8), static_cast<char>(len)};
  return WriteAll(head, sizeof(head)) && WriteAll(data.data(), data.size());
}

bool Channel::RecvFrame(std::string& data) {
  if (fd_ < 0) return false;
  unsigned char head[4];
  if (!ReadAll(reinterpret_cast<char*>(head), sizeof(head))) return false;
  uint32_t len = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
                 uint32_t{head[3]};
  // The length is checked before resize, so a corrupt header never allocates a huge buffer.
  if (len > kMaxFrame) return false;
  data.resize(len);
  return ReadAll(data.data(), len);
}

bool Channel::SendByte(char c) { return fd_ >= 0 && WriteAll(&c, 1); }

bool Channel::RecvByte(char& c) { return fd_ >= 0 && ReadAll(&c, 1); }

bool Channel::SendFd(int fdToPass) {
  if (fd_ < 0) return false;
  // The descriptor travels as ancillary data, which needs at least one byte of ordinary data on a
  // stream socket; 'D' is that byte.
  char byte = 'D';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cmsg), &fdToPass, sizeof(int));
  for (;;) {
    if (!Wait(POLLOUT)) return false;
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1;
  }
}

bool Channel::RecvFd(int* received) {
  *received = -1;
  if (fd_ < 0) return false;
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    if (!Wait(POLLIN)) return false;
    // MSG_CMSG_CLOEXEC sets close-on-exec on the received descriptor as it arrives.
    n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && (errno == EINTR || errno == EAGAIN));
  if (n != 1) return false;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
        cmsg->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(received, CMSG_DATA(cmsg), sizeof(int));
    }
  }
  // Succeeds only when exactly one descriptor came in a correctly sized header and the data byte
  // matches what SendFd sends.
  return *received >= 0 && byte == 'D';
}

}  // namespace ZOLT::Host
