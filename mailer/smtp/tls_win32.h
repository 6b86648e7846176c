// The secure channel of one SMTP connection through the platform's own TLS,
// Schannel by way of SSPI, with the server's certificate checked against
// the Windows certificate store. secur32 and crypt32 are loaded when TLS is
// first asked for, so the mailer still starts on a system without them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp/socket_win32.h"
#include "smtp/tls_records.h"

struct TlsSession;

// Starts loading the channel's libraries on a thread of their own, so that
// a run which will need TLS has them ready by the time it has read its job
// and connected (loading them takes tens of milliseconds, much of it under
// Wine). Nothing when they are loaded or being loaded already. Call it from
// one thread only; TlsHandshake waits for the loading to end.
void TlsPrepare();

// Opens the machine's store of trusted roots once on a thread of its own,
// for a run that will check a server's certificate: the first opening in a
// process can take a quarter of a second (under Wine), which then passes
// while the run reads its job and connects. Nothing on a second call. Call
// it from one thread only; the certificate check waits for it.
void TlsPrepareRoots();

// Runs the client handshake on a connected socket, the whole of it within
// waitSeconds. serverName is sent as the server name indication (not for an
// IPv4 address) and, with verify, must match the certificate, whose chain
// must end in a root the machine trusts and be valid now. Returns the
// session, or null with *failure saying why (the socket stays open; the
// caller sends nothing more on it).
TlsSession* TlsHandshake(SocketHandle socket, const char* serverName, bool verify, uint32_t waitSeconds,
                         int* failure);

// Encrypts and sends all length bytes; 1, or 0 on error or timeout.
int TlsSend(TlsSession* session, SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds);

// The message content on an established session, streamed: the bytes given
// to TlsStreamWrite are gathered into full records (the same plain text, in
// as few records as it takes), and a second thread encrypts and sends each
// batch of records while the caller prepares the next one. Memory is a few
// fixed batches of about 1 MB. Each batch waits at most waitSeconds for the
// peer to take it, as a TlsSend of that size would. Nothing else may use
// the session until TlsStreamEnd. When no thread can be started the
// caller's thread does the sending, one batch at a time.
struct TlsStream;
TlsStream* TlsStreamBegin(TlsSession* session, SocketHandle socket, uint32_t waitSeconds);

// Queues length bytes. 1, or 0 once a send failed or timed out (nothing more
// goes out then; TlsStreamEnd is still called).
int TlsStreamWrite(TlsStream* stream, const char* bytes, size_t length);

// Hands what is gathered to the sending thread now, in a batch not yet
// full, so that it goes out while the caller prepares the next bytes (a
// request whose answer is awaited). 1, or 0 once a send failed.
int TlsStreamFlush(TlsStream* stream);

// Sends what is still gathered, waits for the sending thread and frees the
// stream. 1 when every byte was handed to the platform, 0 otherwise.
int TlsStreamEnd(TlsStream* stream);

// Up to size decrypted bytes: the count, 0 when the server ended the
// session or closed the connection, -1 on error or timeout.
int TlsReceive(TlsSession* session, SocketHandle socket, char* buffer, int size, uint32_t waitSeconds);

// Sends the closing alert (best effort, briefly bounded) and frees the session.
void TlsEnd(TlsSession* session, SocketHandle socket);

// "TLS 1.2, AES-256 (256 bits)" of an established session.
void TlsDescribe(const TlsSession* session, char* output, size_t size);

// The DER bytes of the certificate the server showed in this process's last
// handshake, whether it was then accepted or not; empty when none came.
// Lets a tool say who answered and why the certificate was refused.
const std::string& TlsLastServerCertificate();
