// The words are glibc's strerror and gai_strerror texts, which is what the
// POSIX client prints.
#include "support/wsa_errors.h"

#include <fmt/format.h>

namespace support::wsa {
namespace {

// One row of a code-to-text table. The text points at a string literal, which lives as long as the
// program, so a lookup can hand out the pointer itself.
struct Entry {
    int code;
    const char* text;
};

constexpr Entry kSocketTexts[] = {
    {kInterrupted, "Interrupted system call"},
    {kAccessDenied, "Permission denied"},
    {kInvalidArgument, "Invalid argument"},
    {kTooManySockets, "Too many open files"},
    {kWouldBlock, "Resource temporarily unavailable"},
    {kNotSocket, "Socket operation on non-socket"},
    {kFamilyUnsupported, "Address family not supported by protocol"},
    {kAddressInUse, "Address already in use"},
    {kAddressNotAvailable, "Cannot assign requested address"},
    {kNetworkDown, "Network is down"},
    {kNetworkUnreachable, "Network is unreachable"},
    {kNetworkReset, "Network dropped connection on reset"},
    {kConnectionAborted, "Software caused connection abort"},
    {kConnectionReset, "Connection reset by peer"},
    {kNoBuffers, "No buffer space available"},
    {kNotConnected, "Transport endpoint is not connected"},
    // Linux answers a send after shutdown() with EPIPE.
    {kShutDown, "Broken pipe"},
    {kTimedOut, "Connection timed out"},
    {kConnectionRefused, "Connection refused"},
    {kHostDown, "Host is down"},
    {kHostUnreachable, "No route to host"},
    {kNotEnoughMemory, "Cannot allocate memory"},
};

// Consulted before the socket table, since the same code can need other words after a lookup:
// 10047 reads "ai_family not supported" here but "Address family not supported by protocol" there.
constexpr Entry kLookupTexts[] = {
    {kHostNotFound, "Name or service not known"},
    {kTryAgain, "Temporary failure in name resolution"},
    {kNoRecovery, "Non-recoverable failure in name resolution"},
    {kNoData, "No address associated with hostname"},
    {kServiceNotFound, "Servname not supported for ai_socktype"},
    {kFamilyUnsupported, "ai_family not supported"},
    {kInvalidArgument, "Invalid argument"},
    {kNotEnoughMemory, "Memory allocation failure"},
};

// Taking the array by reference lets N be deduced, so one scan serves both tables despite their
// different lengths. The first matching row wins, and null means there is none.
template <size_t N>
const char* find(const Entry (&table)[N], int code) {
    for (const Entry& e : table) {
        if (e.code == code) return e.text;
    }
    return nullptr;
}

// Keeps the number for a code without a row, so that it can still be looked up: 12345 gives
// "Winsock error 12345".
std::string unknown(int code) {
    return fmt::format("Winsock error {}", code);
}

}  // namespace

std::string socketErrorText(int code) {
    // Answered ahead of the table, whose words are those of errno values; this condition belongs
    // to Winsock alone.
    if (code == kNotInitialised) return "Winsock is not initialised";
    const char* text = find(kSocketTexts, code);
    return text ? text : unknown(code);
}

std::string lookupErrorText(int code) {
    if (const char* text = find(kLookupTexts, code)) return text;
    // A resolver may also fail the way a socket call does.
    return socketErrorText(code);
}

}  // namespace support::wsa
