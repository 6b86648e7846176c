// A test SMTP server that plays a fixed dialogue byte for byte: it listens on
// 127.0.0.1 (a free port), accepts one client in its own thread and walks a
// script of steps (send exact bytes, possibly as separate blocks; expect a
// line; take a DATA body; close; stay silent). Every byte the client sends
// is recorded. No wait in it is unbounded, so a faulty client cannot hang a
// test run.
#pragma once
#include <winsock.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "smtp/smtp_session_win32.h"

struct ScriptStep {
    enum Kind { SEND, EXPECT_LINE, EXPECT_DATA, CLOSE, SILENT } kind;
    std::vector<std::string> blocks;    // SEND: each sent alone, with a pause between
    std::string expected;               // EXPECT_LINE: the exact line, CR LF included; empty = any
};

// Sends bytes as one block.
inline ScriptStep Send(const std::string& bytes) { return {ScriptStep::SEND, {bytes}, ""}; }
// Sends several blocks with a pause between, so that they arrive as separate receives.
inline ScriptStep SendBlocks(const std::vector<std::string>& blocks) { return {ScriptStep::SEND, blocks, ""}; }
// Reads one line (up to LF) and records a mismatch when it differs from line.
inline ScriptStep Expect(const std::string& line) { return {ScriptStep::EXPECT_LINE, {}, line}; }
// Reads a DATA body up to and including the end-of-data line.
inline ScriptStep ExpectData() { return {ScriptStep::EXPECT_DATA, {}, ""}; }
// Closes the connection.
inline ScriptStep Close() { return {ScriptStep::CLOSE, {}, ""}; }
// Neither reads nor writes until the test collects the result.
inline ScriptStep Silent() { return {ScriptStep::SILENT, {}, ""}; }

// Winsock 1.1 for every test program that includes this header.
class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    }
    void TearDown() override { WSACleanup(); }
};
inline ::testing::Environment* const winsockEnvironment =
    ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

class ScriptedSmtpServer {
public:
    // receiveBuffer > 0 shrinks the server's receive buffer, so that a client
    // sending to a server that stopped reading is held up quickly.
    explicit ScriptedSmtpServer(std::vector<ScriptStep> script, int receiveBuffer = 0)
        : script_(std::move(script))
    {
        InitializeCriticalSection(&lock_);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof(receiveBuffer));
        sockaddr_in address;
        ZeroMemory(&address, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 1);
        int length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = CreateThread(nullptr, 0, &ScriptedSmtpServer::Run, this, 0, nullptr);
    }

    ~ScriptedSmtpServer()
    {
        Finish();
        CloseHandle(thread_);
        CloseHandle(stop_);
        DeleteCriticalSection(&lock_);
    }

    uint16_t Port() const { return port_; }

    // Ends a silent step, waits for the script and the client's close (the
    // thread's own waits are bounded) and returns every byte received.
    std::string Received()
    {
        Finish();
        EnterCriticalSection(&lock_);
        std::string copy = received_;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    // Bytes the client sent after the last step of the script.
    std::string Trailing()
    {
        Finish();
        return received_.substr(scriptEnd_ < received_.size() ? scriptEnd_ : received_.size());
    }
    // Expectations that failed, in order; empty when the client followed the script.
    std::vector<std::string> Mismatches()
    {
        Finish();
        return mismatches_;
    }

private:
    static const DWORD kWaitMs = 15000;     // longest wait for the client at any step

    static DWORD WINAPI Run(void* self)
    {
        static_cast<ScriptedSmtpServer*>(self)->Play();
        return 0;
    }

    void Finish()
    {
        SetEvent(stop_);
        if (thread_) WaitForSingleObject(thread_, 60000);
    }

    // Waits until the socket is readable; false on timeout.
    static bool Readable(SOCKET s, DWORD ms)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{long(ms / 1000), long((ms % 1000) * 1000)};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }

    enum Receipt { RECEIVED_BYTES, RECEIVE_IDLE, RECEIVE_ENDED };

    // Receives more bytes into pending_ and the record.
    Receipt Receive(DWORD ms)
    {
        char chunk[65536];
        if (!Readable(client_, ms)) return RECEIVE_IDLE;
        int n = recv(client_, chunk, sizeof(chunk), 0);
        if (n <= 0) return RECEIVE_ENDED;
        pending_.append(chunk, size_t(n));
        EnterCriticalSection(&lock_);
        received_.append(chunk, size_t(n));
        LeaveCriticalSection(&lock_);
        return RECEIVED_BYTES;
    }
    bool ReceiveMore(DWORD ms) { return Receive(ms) == RECEIVED_BYTES; }

    // Takes pending bytes up to and including terminator.
    bool TakeUntil(const std::string& terminator, std::string* taken)
    {
        for (;;) {
            size_t at = pending_.find(terminator);
            if (at != std::string::npos) {
                *taken = pending_.substr(0, at + terminator.size());
                pending_.erase(0, at + terminator.size());
                return true;
            }
            if (!ReceiveMore(kWaitMs)) return false;
        }
    }

    void Fail(const std::string& text)
    {
        EnterCriticalSection(&lock_);
        mismatches_.push_back(text);
        LeaveCriticalSection(&lock_);
    }

    static void SendAll(SOCKET s, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = send(s, bytes.data() + sent, int(bytes.size() - sent), 0);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }

    void Play()
    {
        // Give up early once the test collects the result without connecting.
        bool connected = false;
        for (DWORD waited = 0; waited < kWaitMs; waited += 100) {
            if (Readable(listener_, 100)) {
                connected = true;
                break;
            }
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) break;
        }
        if (!connected) {
            Fail("no client connected");
            closesocket(listener_);
            return;
        }
        client_ = accept(listener_, nullptr, nullptr);
        closesocket(listener_);
        bool open = true;
        for (size_t i = 0; i < script_.size() && open; ++i) {
            const ScriptStep& step = script_[i];
            std::string taken;
            switch (step.kind) {
            case ScriptStep::SEND:
                for (size_t b = 0; b < step.blocks.size(); ++b) {
                    if (b > 0) Sleep(100);
                    SendAll(client_, step.blocks[b]);
                }
                break;
            case ScriptStep::EXPECT_LINE:
                if (!TakeUntil("\n", &taken)) {
                    Fail("step " + std::to_string(i) + ": no line, expected " + step.expected);
                    open = false;
                } else if (!step.expected.empty() && taken != step.expected) {
                    Fail("step " + std::to_string(i) + ": got [" + taken + "] expected [" + step.expected + "]");
                }
                break;
            case ScriptStep::EXPECT_DATA:
                if (!TakeUntil("\r\n.\r\n", &taken)) {
                    Fail("step " + std::to_string(i) + ": no end of data");
                    open = false;
                }
                break;
            case ScriptStep::CLOSE:
                closesocket(client_);
                open = false;
                break;
            case ScriptStep::SILENT:
                WaitForSingleObject(stop_, 120000);
                break;
            }
        }
        EnterCriticalSection(&lock_);
        scriptEnd_ = received_.size() - pending_.size();
        LeaveCriticalSection(&lock_);
        if (!open) return;
        // Record whatever else the client sends until it closes, or until the
        // test collects the result and the client has gone quiet.
        for (DWORD quiet = 0; quiet < kWaitMs;) {
            Receipt receipt = Receive(200);
            if (receipt == RECEIVE_ENDED) break;
            if (receipt == RECEIVED_BYTES) {
                quiet = 0;
                continue;
            }
            quiet += 200;
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) break;
        }
        closesocket(client_);
    }

    std::vector<ScriptStep> script_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    HANDLE thread_ = nullptr;
    HANDLE stop_ = nullptr;
    CRITICAL_SECTION lock_;
    std::string pending_;
    std::string received_;
    size_t scriptEnd_ = 0;
    std::vector<std::string> mismatches_;
};

// A client session against a scripted server: short waits, and the socket
// and the process-wide port put back after each test.
class ScriptedSessionTest : public ::testing::Test {
protected:
    void SetUp() override { SetSmtpTimeoutOverride(10); }
    void TearDown() override
    {
        if (TransportIsOpen(socket_)) TransportClose(&socket_);
        SetSmtpTimeoutOverride(0);
        smtpPort = 25;
    }
    int ConnectTo(ScriptedSmtpServer& server)
    {
        smtpPort = server.Port();
        return SmtpConnect(&socket_, "127.0.0.1");
    }

    Transport socket_;
};
