// The peer of the download row under Wine (bench/bench.py): a plain
// synchronous WinHTTP GET that reads the body 1 MiB at a time into a file,
// with none of the project's code in between. No redirects, no resume, no
// time limit: the least a program that saves a download must do.
//
//   nolt_winhttp_loop <url> <file>
#include <windows.h>

#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the thread's last error, so it has to run straight after the failing call, before another
// API call can overwrite it.
int failed(const char* what) {
    std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(GetLastError()));
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nolt_winhttp_loop <url> <file>\n");
        return 2;
    }
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A nonzero length beside a null pointer makes WinHttpCrackUrl return pointers into argv[1]
    // instead of copying. Those parts are not null-terminated, so the strings below are built with
    // the returned lengths.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return failed("WinHttpCrackUrl");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is reported apart from the path: for /a/b.zip?x=1 the path is /a/b.zip and the
    // extra info ?x=1. Joined again, they form the request target.
    if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // Without the async flag every call on this session's handles blocks until it is done, so the
    // steps below can simply follow one another.
    HINTERNET session = WinHttpOpen(L"nolt-bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return failed("WinHttpOpen");
    HINTERNET connect = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (!connect) return failed("WinHttpConnect");
    HINTERNET request = WinHttpOpenRequest(connect, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return failed("WinHttpOpenRequest");
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failed("WinHttpSendRequest");
    // The headers can be queried only once this has returned.
    if (!WinHttpReceiveResponse(request, nullptr)) return failed("WinHttpReceiveResponse");
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failed("WinHttpQueryHeaders");
    // Checked before the file is created, so an error answer leaves an existing destination as it
    // was.
    if (status != 200) {
        std::fprintf(stderr, "HTTP %lu\n", static_cast<unsigned long>(status));
        return 1;
    }

    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("CreateFileW");
    // On the heap, since 1 MiB would by itself fill a default Windows thread stack.
    std::vector<char> buf(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buf.data(), static_cast<DWORD>(buf.size()), &got)) return failed("WinHttpReadData");
        // A successful read of zero bytes marks the end of the body.
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buf.data(), got, &written, nullptr) || written != got) return failed("WriteFile");
    }
    CloseHandle(file);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    return 0;
}
