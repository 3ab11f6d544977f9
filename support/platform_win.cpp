// The platform layer on Windows: the wide command line, the console's
// code page, the local time as Windows keeps it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/platform.h"
#include "support/platform_win.h"

namespace support {
namespace win {

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int wideLen = static_cast<int>(text.size());
    const int len =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLen, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return {};
    std::string out(static_cast<size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLen, out.data(), len, nullptr, nullptr);
    return out;
}

std::vector<std::string> argsFromCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(commandLine, &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(argv[i]));
    ::LocalFree(argv);
    return args;
}

}  // namespace win

namespace {

UINT gConsoleCodePage = 0;

void restoreConsoleCodePage() {
    if (gConsoleCodePage != 0) ::SetConsoleOutputCP(gConsoleCodePage);
}

}  // namespace

void setUpConsole() {
    // Text mode would turn every "\n" of the log into "\r\n".
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The console's code page outlives the program: put it back on a
    // normal exit so the user's window is left as it was.
    const UINT previous = ::GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        gConsoleCodePage = previous;
        std::atexit(restoreConsoleCodePage);
    }
}

std::vector<std::string> programArgs(int argc, char** argv) {
    // An empty command line would make CommandLineToArgvW answer with the
    // program's path as the only argument, which is right too.
    if (const wchar_t* line = ::GetCommandLineW()) return win::argsFromCommandLine(line);
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::tm localTime(std::time_t t) {
    // The system's own time zone, as GetLocalTime applies it, not the C
    // runtime's reading of a TZ variable (whose Windows format differs).
    std::tm tm{};
    const ULONGLONG ticks =
        (static_cast<ULONGLONG>(t) + 11'644'473'600ULL) * 10'000'000ULL;  // since 1601
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!::FileTimeToSystemTime(&ft, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        ::GetLocalTime(&local);
    }
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    tm.tm_wday = local.wDayOfWeek;
    return tm;
}

void waitForStderrRoom(int timeoutMs) {
    // No poll on a standard handle: a plain pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

double strtodC(const char* text, char** end) {
    // MinGW has no strtod_l of its own: its gdtoa-based strtod rounds
    // correctly, unlike the older msvcrt.dll's, and the program never
    // leaves the "C" locale.
    return ::__mingw_strtod(text, end);
}

void lowerThreadPriority() {
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace support
