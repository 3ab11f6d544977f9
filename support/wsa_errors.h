// Texts for Winsock error codes. A pool operator or a user comparing logs
// from two machines should read the same words for the same cause, so each
// code a connection can meet gets the text the POSIX build prints for the
// errno (or getaddrinfo status) of that cause. The codes are Winsock's
// fixed numbers, spelled out here so that the table is plain data that
// builds and is tested on every platform; the Windows client checks them
// against <winsock2.h>.
#pragma once

#include <string>

namespace support::wsa {

constexpr int kInterrupted = 10004;        // WSAEINTR
constexpr int kAccessDenied = 10013;       // WSAEACCES
constexpr int kInvalidArgument = 10022;    // WSAEINVAL
constexpr int kTooManySockets = 10024;     // WSAEMFILE
constexpr int kWouldBlock = 10035;         // WSAEWOULDBLOCK
constexpr int kNotSocket = 10038;          // WSAENOTSOCK
constexpr int kFamilyUnsupported = 10047;  // WSAEAFNOSUPPORT
constexpr int kAddressInUse = 10048;       // WSAEADDRINUSE
constexpr int kAddressNotAvailable = 10049;
constexpr int kNetworkDown = 10050;
constexpr int kNetworkUnreachable = 10051;
constexpr int kNetworkReset = 10052;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNoBuffers = 10055;
constexpr int kNotConnected = 10057;
constexpr int kShutDown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostDown = 10064;
constexpr int kHostUnreachable = 10065;
constexpr int kNotInitialised = 10093;
constexpr int kServiceNotFound = 10109;  // WSATYPE_NOT_FOUND
constexpr int kHostNotFound = 11001;     // WSAHOST_NOT_FOUND
constexpr int kTryAgain = 11002;         // WSATRY_AGAIN
constexpr int kNoRecovery = 11003;       // WSANO_RECOVERY
constexpr int kNoData = 11004;           // WSANO_DATA
constexpr int kNotEnoughMemory = 8;      // WSA_NOT_ENOUGH_MEMORY

// The text for a failed socket call (WSAGetLastError).
std::string socketErrorText(int code);

// The text for a failed getaddrinfo (its return value).
std::string lookupErrorText(int code);

}  // namespace support::wsa
