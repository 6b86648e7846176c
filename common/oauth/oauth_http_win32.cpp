// HTTPS exchanges over WinHTTP, each on a worker thread of its own so that
// the caller's wait ends at the deadline whatever WinHTTP does.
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
typedef BOOL(WINAPI* WriteDataFunction)(HINTERNET, LPCVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* CloseHandleFunction)(HINTERNET);
typedef BOOL(WINAPI* GetDefaultProxyFunction)(WINHTTP_PROXY_INFO*);

// The entry points resolved from winhttp.dll; a null field means that export was not found.
// Complete requires every field except getDefaultProxy, which HttpsProxyConfigured checks on its
// own before calling it.
struct WinHttp {
    // Set on the first lookup whether or not the library loads, so a missing winhttp.dll is tried
    // only once and afterwards shows as Complete() being false.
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
    WriteDataFunction writeData = nullptr;
    CloseHandleFunction closeHandle = nullptr;
    GetDefaultProxyFunction getDefaultProxy = nullptr;
    bool Complete() const
    {
        return open && crackUrl && connect && openRequest && setTimeouts && setOption && sendRequest &&
               receiveResponse && queryHeaders && readData && writeData && closeHandle;
    }
};

// Resolves the table on the first call and returns the same static object afterwards. When the
// library cannot be loaded, every pointer stays null.
const WinHttp& WinHttpFunctions()
{
    static WinHttp f;
    if (f.loaded) return f;
    f.loaded = true;
    HMODULE library = LoadSystemLibrary("winhttp.dll");
    if (!library) return f;
// Each lookup casts through void* to turn the untyped export address into the typed pointer; a
// missing export leaves that field null.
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
    WINHTTP_FUNCTION(writeData, WriteDataFunction, "WinHttpWriteData");
    WINHTTP_FUNCTION(closeHandle, CloseHandleFunction, "WinHttpCloseHandle");
    WINHTTP_FUNCTION(getDefaultProxy, GetDefaultProxyFunction, "WinHttpGetDefaultProxyConfiguration");
#undef WINHTTP_FUNCTION
    return f;
}

// Closes its handle when it leaves scope, so every early return in Perform releases what it
// opened. The request holder is declared after the connection holder, so it is closed first.
struct InternetHolder {
    HINTERNET handle = nullptr;
    ~InternetHolder()
    {
        if (handle) WinHttpFunctions().closeHandle(handle);
    }
};

// Converts with the system ANSI code page in two passes: the first asks for the wide length, the
// second fills a string of exactly that size. An empty input or a failed conversion gives an empty
// string, which CrackHttpsUrl treats as a refusal.
std::wstring Wide(const char* text, size_t length)
{
    if (length == 0) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, int(length), &wide[0], n);
    return wide;
}

// Turns an error code into a sentence naming the server and appends the number, e.g.
// ERROR_WINHTTP_TIMEOUT for "the token service" gives "the token service did not answer in time
// (error 12002)". Codes not listed fall back to "cannot be reached".
std::string FailureText(DWORD error, const char* server)
{
    char text[192];
    const char* what;
    switch (error) {
    case ERROR_WINHTTP_TIMEOUT: what = "%s did not answer in time"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: what = "%s's name cannot be resolved"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: what = "%s cannot be reached"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: what = "the connection to %s broke off"; break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: what = "%s's certificate is not trusted"; break;
    default: what = "%s cannot be reached"; break;
    }
    // The phrase is built first, so a long server name is cut inside its 128 bytes while the error
    // number still fits in the final text.
    char phrase[128];
    snprintf(phrase, sizeof phrase, what, server);
    snprintf(text, sizeof text, "%s (error %lu)", phrase, (unsigned long)error);
    return text;
}

// Bytes the worker hands to WinHTTP per write when a producer gives the body.
const size_t BODY_BLOCK = 1024 * 1024;

// One exchange, shared by the caller and its worker thread; whichever of
// the two lets go last frees it. The caller reads the results only after
// the worker has ended; when the caller gives up first it marks the
// exchange abandoned, and from then on the worker calls nothing of the
// caller's (the producer) and ends as soon as WinHTTP lets it.
struct Exchange {
    // One reference for the caller and one for the worker thread. Where no thread is started, the
    // caller sets the count to 1 first, so that its single Release frees the exchange.
    LONG references = 2;
    CRITICAL_SECTION lock;              // guards abandoned and every producer call
    bool abandoned = false;

    // The request, copied so that nothing of the caller's is needed.
    std::wstring host, path, method, headers;
    INTERNET_PORT port = 0;
    std::string body;
    HttpsBodyProducer producer = nullptr;
    void* producerContext = nullptr;
    uint64_t bodyLength = 0;
    size_t answerLimit = 0;
    // The tick count at the start and the whole budget in milliseconds; LeftMs derives every later
    // timeout from these two.
    DWORD start = 0, waitMs = 0;

    // The outcome.
    int outcome = HTTPS_UNREACHABLE;
    DWORD error = 0;
    int status = 0;
    std::string answer, requestId, retryAfter;
};

// InterlockedDecrement lets the caller and the worker drop their references from different
// threads. Only the one that brings the count to zero deletes the lock and the object.
void Release(Exchange* exchange)
{
    if (InterlockedDecrement(&exchange->references) == 0) {
        DeleteCriticalSection(&exchange->lock);
        delete exchange;
    }
}

// Milliseconds left before the deadline, at least 1 (WinHTTP takes 0 as
// "wait for ever").
int LeftMs(const Exchange& e)
{
    // Unsigned subtraction stays correct across the tick counter's wrap. Example: with waitMs
    // 60000, 45000 ms spent leaves 15000; 60000 ms or more spent gives 1.
    DWORD spent = GetTickCount() - e.start;
    if (spent >= e.waitMs) return 1;
    DWORD left = e.waitMs - spent;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left);
}

bool Abandoned(Exchange* e)
{
    // The flag is read under the same lock that HttpsExchange holds when it sets it.
    EnterCriticalSection(&e->lock);
    bool abandoned = e->abandoned;
    LeaveCriticalSection(&e->lock);
    return abandoned;
}

// Reads one header into a 256-character buffer, leaving room for a terminator. A missing header,
// or one too long for the buffer, gives an empty string. Each character outside 33 to 126 becomes
// "?", so the value is printable ASCII without spaces.
std::string HeaderValue(const WinHttp& http, HINTERNET request, DWORD query, const wchar_t* name)
{
    wchar_t value[256];
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD index = 0;
    if (!http.queryHeaders(request, query, name, value, &size, &index)) return std::string();
    size_t length = size / sizeof(wchar_t);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += value[i] > 32 && value[i] < 127 ? char(value[i]) : '?';
    return text;
}

// One session for the whole process, so that WinHTTP keeps connections
// open between the exchanges with one server (an upload's chunks, a draft
// and its attachment); each request sets its own timeouts.
HINTERNET OpenSession()
{
    const WinHttp& http = WinHttpFunctions();
    // The default proxy access type makes the session use WinHTTP's own proxy setting, the same
    // one HttpsProxyConfigured reads.
    HINTERNET session = http.open(L"Tarnwick-Mailer/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return nullptr;
    // Windows 7 speaks TLS 1.2 only when asked; older systems refuse the
    // flag and keep what they have.
    DWORD protocols = 0x00000080 | 0x00000200 | 0x00000800;  // TLS 1.0, 1.1, 1.2
    // The result is not checked, so a refused option still leaves a usable session.
    http.setOption(session, 84 /* WINHTTP_OPTION_SECURE_PROTOCOLS */, &protocols, sizeof protocols);
    return session;
}

// A function-local static opens the session on the first call and keeps the result, even a null
// one, for the life of the process; the handle is never closed here.
HINTERNET SharedSession()
{
    static HINTERNET session = OpenSession();
    return session;
}

// The exchange itself, on the worker thread.
void Perform(Exchange* e)
{
    // Runs the phases in order: connect, open the request, send the headers with any in-memory
    // body, stream a producer's body, receive, read the status and headers, then read the body.
    // Before each phase the timeouts are reset to what is left. Only a run that reaches the end
    // sets ANSWERED and status.
    const WinHttp& http = WinHttpFunctions();
    // Takes GetLastError right after the failing call, before any other call can overwrite it.
    auto fail = [&]() { e->error = GetLastError(); };
    InternetHolder connection, request;
    HINTERNET session = SharedSession();
    if (!session) return fail();
    int left = LeftMs(*e);
    connection.handle = http.connect(session, e->host.c_str(), e->port, 0);
    if (!connection.handle) return fail();
    request.handle = http.openRequest(connection.handle, e->method.c_str(), e->path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request.handle) return fail();
    // Redirects are turned off for each request, so a 3xx comes back as an answer with its own
    // status instead of being followed.
    DWORD noRedirects = 0;  // WINHTTP_OPTION_REDIRECT_POLICY_NEVER
    http.setOption(request.handle, 88 /* WINHTTP_OPTION_REDIRECT_POLICY */, &noRedirects, sizeof noRedirects);

    left = LeftMs(*e);
    http.setTimeouts(request.handle, left, left, left, left);
    // A producer's body is announced by bodyLength and an in-memory one by its size. Either is
    // passed as the total length, which WinHttpSendRequest takes as a DWORD. Bodies of 4 GiB or
    // more are therefore refused with ERROR_INVALID_PARAMETER and reported as unreachable.
    uint64_t total = e->producer ? e->bodyLength : e->body.size();
    if (total > 0xFFFFFFFFull) {
        e->error = ERROR_INVALID_PARAMETER;
        return;
    }
    // With a producer nothing goes out with the headers, and the whole body follows through
    // writeData. An in-memory body goes out in one piece with sendRequest.
    void* optional = e->producer || e->body.empty() ? WINHTTP_NO_REQUEST_DATA : &e->body[0];
    DWORD optionalLength = e->producer ? 0 : DWORD(e->body.size());
    // A length of DWORD(-1) lets WinHTTP measure the NUL-terminated header string itself.
    if (!http.sendRequest(request.handle, e->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : e->headers.c_str(),
                          e->headers.empty() ? 0 : DWORD(-1), optional, optionalLength, DWORD(total), 0))
        return fail();
    if (e->producer) {
        std::vector<char> block(BODY_BLOCK);
        uint64_t sent = 0;
        // Each round asks the producer for one block at most, or for the rest. For example, a 2.5
        // MiB total gives rounds of 1 MiB, 1 MiB and 0.5 MiB.
        while (sent < total) {
            size_t room = total - sent < block.size() ? size_t(total - sent) : block.size();
            size_t produced = 0;
            // The producer runs under the lock and only while the exchange is not abandoned.
            // HttpsExchange therefore cannot return while it runs, and it is never called after
            // the caller has given up.
            EnterCriticalSection(&e->lock);
            bool made = !e->abandoned && e->producer(e->producerContext, &block[0], room, &produced);
            LeaveCriticalSection(&e->lock);
            // A producer that fails, gives nothing, or claims more than room ends the exchange as
            // HTTPS_BODY_FAILED, because the announced length could no longer be met.
            if (!made || produced == 0 || produced > room) {
                e->outcome = HTTPS_BODY_FAILED;
                return;
            }
            size_t done = 0;
            // writeData may take fewer bytes than offered, so the loop continues from where it
            // stopped. Abandonment is checked and the timeouts are reset before each write. A
            // write of zero bytes counts as a failure, so the loop cannot spin.
            while (done < produced) {
                if (Abandoned(e)) return;
                DWORD written = 0;
                left = LeftMs(*e);
                http.setTimeouts(request.handle, left, left, left, left);
                if (!http.writeData(request.handle, &block[done], DWORD(produced - done), &written) || written == 0)
                    return fail();
                done += written;
            }
            sent += produced;
        }
    }
    if (Abandoned(e)) return;
    left = LeftMs(*e);
    http.setTimeouts(request.handle, left, left, left, left);
    if (!http.receiveResponse(request.handle, nullptr)) return fail();
    DWORD code = 0, size = sizeof code;
    if (!http.queryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &code,
                           &size, nullptr))
        return fail();
    e->requestId = HeaderValue(http, request.handle, WINHTTP_QUERY_CUSTOM, L"request-id");
    e->retryAfter = HeaderValue(http, request.handle, WINHTTP_QUERY_CUSTOM, L"Retry-After");
    char block[4096];
    for (;;) {
        if (Abandoned(e)) return;
        DWORD got = 0;
        if (!http.readData(request.handle, block, sizeof block, &got)) {
            // A failed read drops the partial answer before the failure is reported.
            e->answer.clear();
            return fail();
        }
        if (got == 0) break;
        // room is what is left of answerLimit, and reading stops once the limit is reached. For
        // example, with a limit of 65536 and 70000 bytes sent, the first 65536 are kept.
        size_t room = e->answerLimit - e->answer.size();
        e->answer.append(block, got < room ? got : room);
        if (e->answer.size() >= e->answerLimit) break;
    }
    // Status and outcome are set only after the body is read, so the caller sees ANSWERED only
    // with a complete body or one cut at the limit.
    e->status = int(code);
    e->outcome = HTTPS_ANSWERED;
}

// Runs the exchange and then drops the worker's reference. If the caller has already abandoned the
// exchange, this release frees it.
DWORD WINAPI ExchangeThread(LPVOID parameter)
{
    Exchange* e = static_cast<Exchange*>(parameter);
    Perform(e);
    Release(e);
    return 0;
}

// Splits an https address into host, port and path; false for anything else.
bool CrackHttpsUrl(const char* url, std::wstring* host, INTERNET_PORT* port, std::wstring* path)
{
    const WinHttp& http = WinHttpFunctions();
    size_t urlLength = url ? std::strlen(url) : 0;
    if (urlLength < 9 || _strnicmp(url, "https://", 8) != 0 || urlLength > 2048) return false;
    for (size_t i = 0; i < urlLength; ++i)
        if ((unsigned char)url[i] <= 32 || (unsigned char)url[i] >= 127) return false;
    std::wstring wideUrl = Wide(url, urlLength);
    URL_COMPONENTS parts;
    ZeroMemory(&parts, sizeof parts);
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 ask WinHttpCrackUrl for pointers into wideUrl instead of copies; the parts are
    // copied out before wideUrl goes away.
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (wideUrl.empty() || !http.crackUrl(wideUrl.c_str(), DWORD(wideUrl.size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0)
        return false;
    // Without an explicit port, nPort holds the scheme's default of 443.
    host->assign(parts.lpszHostName, parts.dwHostNameLength);
    path->assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path->append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path->empty()) *path = L"/";
    *port = parts.nPort;
    return true;
}

}  // namespace

// Only a named proxy counts; a missing export or a failing query counts as no proxy. The strings
// WinHTTP allocated are freed with GlobalFree, as that call requires.
bool HttpsProxyConfigured()
{
    const WinHttp& http = WinHttpFunctions();
    WINHTTP_PROXY_INFO proxy;
    ZeroMemory(&proxy, sizeof proxy);
    if (!http.getDefaultProxy || !http.getDefaultProxy(&proxy)) return false;
    bool named = proxy.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy.lpszProxy && proxy.lpszProxy[0];
    if (proxy.lpszProxy) GlobalFree(proxy.lpszProxy);
    if (proxy.lpszProxyBypass) GlobalFree(proxy.lpszProxyBypass);
    return named;
}

// Copies the request into a new Exchange, starts a worker thread on it, and waits. If the wait
// ends first, the exchange is marked abandoned, the caller's reference is dropped, and a timeout
// is reported while the worker goes on alone. Otherwise the results are copied out, the copies of
// answer and body are wiped, and the reference is dropped.
int HttpsExchange(const HttpsRequest& request, HttpsAnswer* answer)
{
    *answer = HttpsAnswer();
    const char* server = request.serverName ? request.serverName : "the server";
    const WinHttp& http = WinHttpFunctions();
    if (!http.Complete()) {
        answer->failure = "WinHTTP is not available on this system";
        return HTTPS_UNAVAILABLE;
    }
    Exchange* e = new Exchange;
    InitializeCriticalSection(&e->lock);
    if (!CrackHttpsUrl(request.url, &e->host, &e->port, &e->path)) {
        answer->failure = std::string("the address of ") + server + " is no https address";
        // No thread shares the exchange yet, so the count is set to 1 and this release frees it at
        // once.
        e->references = 1;
        Release(e);
        return HTTPS_REFUSED_URL;
    }
    e->method = Wide(request.method, std::strlen(request.method));
    e->headers = Wide(request.headers.data(), request.headers.size());
    e->body = request.body;
    e->producer = request.producer;
    e->producerContext = request.producerContext;
    e->bodyLength = request.bodyLength;
    // An answerLimit of 0 means the default limit.
    e->answerLimit = request.answerLimit > 0 ? request.answerLimit : HTTPS_ANSWER_LIMIT;
    e->start = GetTickCount();
    // Waits above 0x7FFFFFFF/1000 seconds saturate at 0x7FFFFFFF ms, so the product cannot
    // overflow and fits WinHTTP's int timeouts; 60 s gives 60000.
    e->waitMs = request.waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(request.waitSeconds * 1000);

    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, ExchangeThread, e, 0, &threadId);
    if (!thread) {
        answer->failure = FailureText(GetLastError(), server);
        e->references = 1;
        Release(e);
        return HTTPS_UNREACHABLE;
    }
    // A little more than the exchange's own bound, so that WinHTTP's timeout
    // reports itself where it fires.
    DWORD waited = WaitForSingleObject(thread, e->waitMs > 0xFFFFFFFF - 2000 ? INFINITE - 1 : e->waitMs + 1000);
    // Closing the thread handle does not stop the thread; the worker goes on and holds its own
    // reference.
    CloseHandle(thread);
    // Taking the lock waits for any producer call in progress to finish, so once the flag is set
    // the worker calls the producer no more. The caller's Release then leaves the worker with the
    // last reference.
    if (waited != WAIT_OBJECT_0) {
        EnterCriticalSection(&e->lock);
        e->abandoned = true;
        LeaveCriticalSection(&e->lock);
        Release(e);
        // Every waited-out exchange is reported as a timeout whatever phase it was in.
        answer->timedOut = true;
        answer->failure = FailureText(ERROR_WINHTTP_TIMEOUT, server);
        return HTTPS_UNREACHABLE;
    }
    // The worker has ended by this point, so its fields are read without the lock.
    int outcome = e->outcome;
    if (outcome == HTTPS_ANSWERED) {
        answer->status = e->status;
        // The swap moves the answer out without a copy; what remains in e is wiped below.
        answer->body.swap(e->answer);
        answer->requestId = e->requestId;
        answer->retryAfter = e->retryAfter;
    } else if (outcome == HTTPS_BODY_FAILED) {
        answer->failure = "the request's content could not be read";
    } else {
        answer->timedOut = e->error == ERROR_WINHTTP_TIMEOUT;
        answer->failure = FailureText(e->error, server);
    }
    // The exchange's copies of the answer and the request body are zeroed before release, so that
    // secrets they carry do not stay in freed memory.
    if (!e->answer.empty()) SecureZeroMemory(&e->answer[0], e->answer.size());
    if (!e->body.empty()) SecureZeroMemory(&e->body[0], e->body.size());
    Release(e);
    return outcome;
}

// A form POST with the default method, answer limit and server name. Its own copy of the body is
// zeroed after the exchange. A refused address gets a failure text naming the token address
// instead of the generic one.
int HttpsPostForm(const char* url, const std::string& body, uint32_t waitSeconds, int* status,
                  std::string* answer, std::string* failure)
{
    HttpsRequest request;
    request.url = url;
    request.headers = "Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
    request.body = body;
    request.waitSeconds = waitSeconds;
    HttpsAnswer reply;
    int outcome = HttpsExchange(request, &reply);
    if (!request.body.empty()) SecureZeroMemory(&request.body[0], request.body.size());
    *status = reply.status;
    answer->swap(reply.body);
    *failure = reply.failure;
    if (outcome == HTTPS_REFUSED_URL) *failure = "the token address is no https address";
    return outcome;
}
