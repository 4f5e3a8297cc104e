#pragma once
// A serial port on another computer, served over RFC 2217 (ser2net and the
// like): the port layer over a TCP connection, and the pieces it is built of.

#include "fileio/UniqueFd.h"
#include "serial/CommPort.h"
#include "serial/RemoteAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

// Open gives up after this long: name lookup, connection, negotiation and the
// first acknowledgement together. A name lookup still running then is left
// to finish on its own. The console opens network ports off its window's
// thread (CMyComm::BeginOpen), so the window never waits for any of it.
inline constexpr std::chrono::milliseconds kRemoteOpenBound{3000};
// How long a command waits for the server's acknowledgement (RTS, rate).
inline constexpr std::chrono::milliseconds kRemoteAckBound{1000};
// Received bytes held for the reader at most; beyond it the socket is not
// read, and TCP holds the server back. Nothing is dropped.
inline constexpr std::size_t kRemoteReceiveWindow = 64 * 1024;

// The transmitter counts as empty this long after the line time of a message,
// counted from the server's acknowledgement of a command sent after it (the
// server answers only once it has handed the last byte to its device). The
// margin covers the remote UART's FIFO (16 characters on a 16550), a USB
// adapter's own buffer and its 1 ms frame, and the server's scheduling; on
// the loopback against ser2net the RTS change lands 0.1 to 1 ms after the
// acknowledgement, well inside the fixed part.
inline constexpr std::chrono::milliseconds kRemoteTxMarginFixed{4};
inline constexpr std::size_t kRemoteTxMarginChars = 16;
std::chrono::nanoseconds RemoteTxMargin(std::uint32_t baud);

// The port layer for "rfc2217://HOST:PORT" names. Open returns 0 or an errno
// (ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT, ECONNRESET, ...) or one
// of the kErr codes of PortError.h for a bad address, an unknown name, a port
// in use, a server that does not speak RFC 2217 or one that took the
// connection and did not answer in time. OpenStoppable ends with ECANCELED
// at once when stopped.
std::unique_ptr<CommPort>
MakeRemoteCommPort(std::chrono::milliseconds openBound = kRemoteOpenBound);

// A TCP connection to the address, within the deadline (lookup included).
// Returns 0 and the connected, non-blocking socket, or the error as Open
// gives it. The stop token ends the attempt early (ECANCELED).
int ConnectRemote(const RemoteAddress& address, std::chrono::steady_clock::time_point deadline,
                  UniqueFd& socket, std::stop_token stop = {});
