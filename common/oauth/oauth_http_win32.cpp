// A form POST over WinHTTP.
#include "common/oauth/oauth_http_win32.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/win32/system_library_win32.h"

namespace {

typedef HINTERNET(WINAPI* OpenFunction)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
typedef BOOL(WINAPI* CrackUrlFunction)(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS);
typedef HINTERNET(WINAPI* ConnectFunction)(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD);
typedef HINTERNET(WINAPI* OpenRequestFunction)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD);
typedef BOOL(WINAPI* SetTimeoutsFunction)(HINTERNET, int, int, int, int);
typedef BOOL(WINAPI* SetOptionFunction)(HINTERNET, DWORD, LPVOID, DWORD);
typedef BOOL(WINAPI* SendRequestFunction)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* ReceiveResponseFunction)(HINTERNET, LPVOID);
typedef BOOL(WINAPI* QueryHeadersFunction)(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD);
typedef BOOL(WINAPI* ReadDataFunction)(HINTERNET, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* CloseHandleFunction)(HINTERNET);

struct WinHttp {
    bool loaded = false;
    OpenFunction open = nullptr;
    CrackUrlFunction crackUrl = nullptr;
    ConnectFunction connect = nullptr;
    OpenRequestFunction openRequest = nullptr;
    SetTimeoutsFunction setTimeouts = nullptr;
    SetOptionFunction setOption = nullptr;
    SendRequestFunction sendRequest = nullptr;
    ReceiveResponseFunction receiveResponse = nullptr;
    QueryHeadersFunction queryHeaders = nullptr;
    ReadDataFunction readData = nullptr;
    CloseHandleFunction closeHandle = nullptr;
    bool Complete() const
    {
        return open && crackUrl && connect && openRequest && setTimeouts && setOption && sendRequest &&
               receiveResponse && queryHeaders && readData && closeHandle;
    }
};

const WinHttp& WinHttpFunctions()
{
    static WinHttp f;
    if (f.loaded) return f;
    f.loaded = true;
    HMODULE library = LoadSystemLibrary("winhttp.dll");
    if (!library) return f;
#define WINHTTP_FUNCTION(field, type, name) f.field = (type)(void*)GetProcAddress(library, name)
    WINHTTP_FUNCTION(open, OpenFunction, "WinHttpOpen");
    WINHTTP_FUNCTION(crackUrl, CrackUrlFunction, "WinHttpCrackUrl");
    WINHTTP_FUNCTION(connect, ConnectFunction, "WinHttpConnect");
    WINHTTP_FUNCTION(openRequest, OpenRequestFunction, "WinHttpOpenRequest");
    WINHTTP_FUNCTION(setTimeouts, SetTimeoutsFunction, "WinHttpSetTimeouts");
    WINHTTP_FUNCTION(setOption, SetOptionFunction, "WinHttpSetOption");
    WINHTTP_FUNCTION(sendRequest, SendRequestFunction, "WinHttpSendRequest");
    WINHTTP_FUNCTION(receiveResponse, ReceiveResponseFunction, "WinHttpReceiveResponse");
    WINHTTP_FUNCTION(queryHeaders, QueryHeadersFunction, "WinHttpQueryHeaders");
    WINHTTP_FUNCTION(readData, ReadDataFunction, "WinHttpReadData");
    WINHTTP_FUNCTION(closeHandle, CloseHandleFunction, "WinHttpCloseHandle");
#undef WINHTTP_FUNCTION
    return f;
}

struct InternetHolder {
    HINTERNET handle = nullptr;
    ~InternetHolder()
    {
        if (handle) WinHttpFunctions().closeHandle(handle);
    }
};

std::wstring Wide(const char* text, size_t length)
{
    if (length == 0) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, int(length), &wide[0], n);
    return wide;
}

std::string FailureText(DWORD error)
{
    const char* what;
    switch (error) {
    case ERROR_WINHTTP_TIMEOUT: what = "the token service did not answer in time"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: what = "the token service's name cannot be resolved"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: what = "the token service cannot be reached"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: what = "the connection to the token service broke off"; break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: what = "the token service's certificate is not trusted"; break;
    default: what = "the token service cannot be reached"; break;
    }
    char text[128];
    snprintf(text, sizeof text, "%s (error %lu)", what, (unsigned long)error);
    return text;
}

}  // namespace

int HttpsPostForm(const char* url, const std::string& body, uint32_t waitSeconds, int* status,
                  std::string* answer, std::string* failure)
{
    *status = 0;
    answer->clear();
    failure->clear();
    const WinHttp& http = WinHttpFunctions();
    if (!http.Complete()) {
        *failure = "WinHTTP is not available on this system";
        return HTTPS_UNAVAILABLE;
    }
    size_t urlLength = url ? std::strlen(url) : 0;
    if (urlLength < 9 || _strnicmp(url, "https://", 8) != 0 || urlLength > 2048) {
        *failure = "the token address is no https address";
        return HTTPS_REFUSED_URL;
    }
    std::wstring wideUrl = Wide(url, urlLength);
    URL_COMPONENTS parts;
    ZeroMemory(&parts, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (wideUrl.empty() || !http.crackUrl(wideUrl.c_str(), DWORD(wideUrl.size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
        *failure = "the token address is no https address";
        return HTTPS_REFUSED_URL;
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    InternetHolder session, connection, request;
    session.handle = http.open(L"Tarnwick-Mailer/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.handle) {
        *failure = FailureText(GetLastError());
        return HTTPS_UNREACHABLE;
    }
    // Windows 7 speaks TLS 1.2 only when asked; older systems refuse the
    // flag and keep what they have.
    DWORD protocols = 0x00000080 | 0x00000200 | 0x00000800;  // TLS 1.0, 1.1, 1.2
    http.setOption(session.handle, 84 /* WINHTTP_OPTION_SECURE_PROTOCOLS */, &protocols, sizeof protocols);
    int waitMs = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : int(waitSeconds * 1000);
    http.setTimeouts(session.handle, waitMs, waitMs, waitMs, waitMs);
    connection.handle = http.connect(session.handle, host.c_str(), parts.nPort, 0);
    if (connection.handle)
        request.handle = http.openRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request.handle) {
        *failure = FailureText(GetLastError());
        return HTTPS_UNREACHABLE;
    }
    // A redirect could carry the secrets in the body elsewhere.
    DWORD noRedirects = 0;  // WINHTTP_OPTION_REDIRECT_POLICY_NEVER
    http.setOption(request.handle, 88 /* WINHTTP_OPTION_REDIRECT_POLICY */, &noRedirects, sizeof noRedirects);
    static const wchar_t headers[] = L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
    if (!http.sendRequest(request.handle, headers, DWORD(-1), const_cast<char*>(body.data()), DWORD(body.size()),
                          DWORD(body.size()), 0) ||
        !http.receiveResponse(request.handle, nullptr)) {
        *failure = FailureText(GetLastError());
        return HTTPS_UNREACHABLE;
    }
    DWORD code = 0, size = sizeof code;
    if (!http.queryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &code,
                           &size, nullptr)) {
        *failure = FailureText(GetLastError());
        return HTTPS_UNREACHABLE;
    }
    char block[4096];
    for (;;) {
        DWORD got = 0;
        if (!http.readData(request.handle, block, sizeof block, &got)) {
            *failure = FailureText(GetLastError());
            answer->clear();
            return HTTPS_UNREACHABLE;
        }
        if (got == 0) break;
        size_t room = HTTPS_ANSWER_LIMIT - answer->size();
        answer->append(block, got < room ? got : room);
        if (answer->size() >= HTTPS_ANSWER_LIMIT) break;
    }
    *status = int(code);
    return HTTPS_ANSWERED;
}
