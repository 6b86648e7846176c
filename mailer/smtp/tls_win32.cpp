// Schannel client. Every received record is framed here before it reaches
// DecryptMessage, so the channel only ever sees whole records; during the
// handshake it gets every complete record received so far.
#include "smtp/tls_win32.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstring>
#include <vector>

#include "common/core/text.h"
#include "common/win32/system_library_win32.h"

namespace {

// ---------------------------------------------------------------- libraries

typedef PSecurityFunctionTableA(WINAPI* InitSecurityInterfaceFunction)();
typedef BOOL(WINAPI* GetChainFunction)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                       PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);
typedef BOOL(WINAPI* VerifyPolicyFunction)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                           PCERT_CHAIN_POLICY_STATUS);
typedef VOID(WINAPI* FreeChainFunction)(PCCERT_CHAIN_CONTEXT);
typedef BOOL(WINAPI* FreeCertificateFunction)(PCCERT_CONTEXT);
typedef PCERT_EXTENSION(WINAPI* FindExtensionFunction)(LPCSTR, DWORD, CERT_EXTENSION*);
typedef BOOL(WINAPI* DecodeObjectFunction)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*);

struct Libraries {
    bool tried = false;
    PSecurityFunctionTableA sspi = nullptr;
    GetChainFunction getChain = nullptr;
    VerifyPolicyFunction verifyPolicy = nullptr;
    FreeChainFunction freeChain = nullptr;
    FreeCertificateFunction freeCertificate = nullptr;
    FindExtensionFunction findExtension = nullptr;
    DecodeObjectFunction decodeObject = nullptr;
};
Libraries libraries;

template <typename F>
F Function(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Loads secur32 and crypt32 once per process; they stay loaded until exit.
bool LoadLibraries()
{
    if (!libraries.tried) {
        libraries.tried = true;
        HMODULE secur32 = LoadSystemLibrary("secur32.dll");
        HMODULE crypt32 = LoadSystemLibrary("crypt32.dll");
        InitSecurityInterfaceFunction init = Function<InitSecurityInterfaceFunction>(secur32, "InitSecurityInterfaceA");
        if (init) libraries.sspi = init();
        libraries.getChain = Function<GetChainFunction>(crypt32, "CertGetCertificateChain");
        libraries.verifyPolicy = Function<VerifyPolicyFunction>(crypt32, "CertVerifyCertificateChainPolicy");
        libraries.freeChain = Function<FreeChainFunction>(crypt32, "CertFreeCertificateChain");
        libraries.freeCertificate = Function<FreeCertificateFunction>(crypt32, "CertFreeCertificateContext");
        libraries.findExtension = Function<FindExtensionFunction>(crypt32, "CertFindExtension");
        libraries.decodeObject = Function<DecodeObjectFunction>(crypt32, "CryptDecodeObject");
    }
    const Libraries& l = libraries;
    return l.sspi && l.sspi->AcquireCredentialsHandleA && l.sspi->InitializeSecurityContextA &&
           l.sspi->DeleteSecurityContext && l.sspi->FreeCredentialsHandle && l.sspi->FreeContextBuffer &&
           l.sspi->QueryContextAttributesA && l.sspi->EncryptMessage && l.sspi->DecryptMessage &&
           l.sspi->ApplyControlToken && l.getChain && l.verifyPolicy && l.freeChain && l.freeCertificate &&
           l.findExtension && l.decodeObject;
}

// Protocols asked for. Windows 7 and later get TLS 1.2 named explicitly,
// since Windows 7 leaves it off unless asked; older systems (XP, Server
// 2003, Vista) know TLS 1.0 at most and get that, never SSL.
DWORD ProtocolsToRequest()
{
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1)))
        return SP_PROT_TLS1_2_CLIENT;
    return SP_PROT_TLS1_0_CLIENT;
}

// Client credentials for one session. The certificate is checked after the
// handshake with the settings' rules, not by the channel, and no client
// certificate is ever offered.
bool AcquireClientCredentials(CredHandle* credentials)
{
    SCHANNEL_CRED schannel;
    std::memset(&schannel, 0, sizeof schannel);
    schannel.dwVersion = SCHANNEL_CRED_VERSION;
    schannel.grbitEnabledProtocols = ProtocolsToRequest();
    schannel.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    char package[] = UNISP_NAME_A;
    return libraries.sspi->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &schannel,
                                                     nullptr, nullptr, credentials, &expiry) == SEC_E_OK;
}

// The channel's libraries, loaded ahead by TlsPrepare's thread; the
// handshake waits for it before it touches them.
HANDLE preparing = nullptr;

// Loads the channel's libraries and takes credentials once, so that the
// platform's packages (and, under Wine, the TLS library beneath them) are
// ready when the handshake begins.
DWORD WINAPI PrepareChannel(void*)
{
    if (!LoadLibraries()) return 0;
    CredHandle credentials;
    if (AcquireClientCredentials(&credentials)) libraries.sspi->FreeCredentialsHandle(&credentials);
    return 0;
}

// Waits for TlsPrepare's thread, at most limitMs; false when it is still
// at work (the libraries cannot be used beside it then).
bool PreparedWithin(DWORD limitMs)
{
    if (!preparing) return true;
    if (WaitForSingleObject(preparing, limitMs) != WAIT_OBJECT_0) return false;
    CloseHandle(preparing);
    preparing = nullptr;
    return true;
}

// The machine's trusted roots, opened ahead by TlsPrepareRoots's thread.
HANDLE preparingRoots = nullptr;

typedef HCERTSTORE(WINAPI* OpenStoreFunction)(LPCSTR, DWORD, ULONG_PTR, DWORD, const void*);
typedef BOOL(WINAPI* CloseStoreFunction)(HCERTSTORE, DWORD);

// Opens and closes the local machine's store of trusted roots once. The
// first opening in a process is the costly one: Wine, for one, then brings
// the host system's root certificates into the store and checks each
// (about a quarter of a second); the chain check that follows finds the
// store ready.
DWORD WINAPI OpenMachineRoots(void*)
{
    HMODULE crypt32 = LoadSystemLibrary("crypt32.dll");
    OpenStoreFunction open = Function<OpenStoreFunction>(crypt32, "CertOpenStore");
    CloseStoreFunction close = Function<CloseStoreFunction>(crypt32, "CertCloseStore");
    if (!open || !close) return 0;
    HCERTSTORE store = open(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                            "ROOT");
    if (store) close(store, 0);
    return 0;
}

// Waits for TlsPrepareRoots's thread, at most limitMs; the chain check goes
// ahead either way (the store's own opening is safe beside it).
void RootsPreparedWithin(DWORD limitMs)
{
    if (preparingRoots && WaitForSingleObject(preparingRoots, limitMs) == WAIT_OBJECT_0) {
        CloseHandle(preparingRoots);
        preparingRoots = nullptr;
    }
}

const DWORD CONTEXT_REQUEST = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                              ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                              ISC_REQ_MANUAL_CRED_VALIDATION;

// Records encrypted into one buffer before one send: about 1 MB, so that
// each block the encoder hands over goes out in one send (at 16 records, a
// 100 MB scan took about 520 sends, each with its own waits), and the
// buffer stays fixed.
const int RECORDS_PER_SEND = 64;
// Batches of a stream: one being filled while the others wait for or are
// in encryption and sending. A batch is about 2 MB: under Wine each send
// and each hand-over between the threads is a round trip to the wineserver,
// which costs far more than the bytes on a busy machine, so they are kept
// few; four of them (8 MB, as two of 4 MB were) let the filling thread run
// ahead while the peer is slow to take a batch, which measured about a
// tenth faster for a 100 MB message over TLS.
const int STREAM_BATCHES = 4;
const int RECORDS_PER_BATCH = 128;
// Stack of the sending thread: it only calls the channel and the socket.
const DWORD SENDER_STACK_SIZE = 256 * 1024;
// Beyond the peer's own wait, what encrypting a batch may take.
const DWORD BATCH_MARGIN_MS = 5000;
// How often a handshake answers a request for a client certificate.
const int MAX_CREDENTIAL_REQUESTS = 2;
// The closing alert is a courtesy; it never holds up the run for long.
const uint32_t CLOSE_WAIT_SECONDS = 5;

DWORD Now() { return GetTickCount(); }

// Seconds left until deadlineMs after startMs, at least 1 while time is left.
uint32_t SecondsLeft(DWORD start, DWORD limitMs)
{
    DWORD elapsed = Now() - start;
    if (elapsed >= limitMs) return 0;
    return (limitMs - elapsed + 999) / 1000;
}

DWORD ToMilliseconds(uint32_t seconds) { return seconds > 0x7FFFFFFFu / 1000 ? 0x7FFFFFFFu : seconds * 1000; }

// Milliseconds a wait for count batches may take, each sent within
// waitSeconds; below INFINITE.
DWORD BatchWaitMs(uint32_t waitSeconds, int count)
{
    uint64_t total = (uint64_t(ToMilliseconds(waitSeconds)) + BATCH_MARGIN_MS) * uint64_t(count);
    return total >= 0x7FFFFFFFu ? 0x7FFFFFFFu : DWORD(total);
}

}  // namespace

struct TlsSession {
    CredHandle credentials;
    CtxtHandle context;
    bool haveCredentials = false;
    bool haveContext = false;
    SecPkgContext_StreamSizes sizes;
    std::vector<char> input;            // received, not yet decrypted: [0, inputLength)
    size_t inputLength = 0;
    std::vector<char> plain;            // decrypted, not yet handed out: [plainStart, plainEnd)
    size_t plainStart = 0, plainEnd = 0;
    std::vector<char> output;
    bool ended = false;                 // the server sent its closing alert
    // A stream's thread did not end in time and may still use the context:
    // the session is then left alone, never freed under it.
    bool abandoned = false;
    char description[96] = "";
};

struct TlsStream {
    TlsSession* session = nullptr;
    SocketHandle socket = INVALID_SOCKET;
    uint32_t waitSeconds = 0;
    // Each batch holds up to RECORDS_PER_BATCH records at a fixed stride:
    // room for the header, the plain text, room for the trailer.
    std::vector<char> space[STREAM_BATCHES];
    size_t records[STREAM_BATCHES] = {};        // records begun
    size_t lastLength[STREAM_BATCHES] = {};     // plain bytes in the last one
    SocketPiece pieces[STREAM_BATCHES][RECORDS_PER_BATCH];  // the sealed records, to send
    bool final[STREAM_BATCHES] = {};
    int filling = -1;                   // the batch the caller fills, -1 none
    int nextToFill = 0;
    HANDLE thread = nullptr;
    HANDLE freeBatches = nullptr;       // semaphore: batches the caller may fill
    HANDLE fullBatches = nullptr;       // semaphore: batches waiting to be sent
    volatile LONG failed = 0;
    volatile LONG stop = 0;
};

namespace {

void FreeSession(TlsSession* session)
{
    if (!session || session->abandoned) return;
    if (session->haveContext) libraries.sspi->DeleteSecurityContext(&session->context);
    if (session->haveCredentials) libraries.sspi->FreeCredentialsHandle(&session->credentials);
    delete session;
}

// Receives more ciphertext into the session's input, at most until the
// buffer is full. 1 bytes came, 0 connection closed, -1 error or timeout.
int ReceiveMore(TlsSession* session, SocketHandle socket, uint32_t waitSeconds)
{
    if (waitSeconds == 0) return -1;
    if (session->inputLength >= session->input.size()) return -1;
    int n = SocketReceive(socket, session->input.data() + session->inputLength,
                          int(session->input.size() - session->inputLength), waitSeconds);
    if (n > 0) session->inputLength += size_t(n);
    return n > 0 ? 1 : n;
}

void DropInput(TlsSession* session, size_t count)
{
    if (count >= session->inputLength) {
        session->inputLength = 0;
        return;
    }
    std::memmove(session->input.data(), session->input.data() + count, session->inputLength - count);
    session->inputLength -= count;
}

bool SendToken(SocketHandle socket, const SecBuffer& token, uint32_t waitSeconds)
{
    if (!token.pvBuffer || token.cbBuffer == 0) return true;
    return waitSeconds > 0 && SocketSend(socket, static_cast<const char*>(token.pvBuffer), int(token.cbBuffer), waitSeconds);
}

// True when one of the certificate's subjectAltName iPAddress entries is
// the address host names (RFC 9525 section 6.3). Nothing else counts: not
// a dNSName that spells the address, not the subject's common name.
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const char* host)
{
    const CERT_INFO* info = certificate->pCertInfo;
    if (!info) return false;
    PCERT_EXTENSION extension = libraries.findExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!extension) return false;
    DWORD size = 0;
    if (!libraries.decodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                extension->Value.cbData, 0, nullptr, &size) ||
        size == 0)
        return false;
    std::vector<unsigned char> decoded(size);
    if (!libraries.decodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                extension->Value.cbData, 0, decoded.data(), &size))
        return false;
    const CERT_ALT_NAME_INFO* names = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.data());
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            IpEntryMatches(host, entry.IPAddress.pbData, entry.IPAddress.cbData))
            return true;
    }
    return false;
}

int VerifyServer(TlsSession* session, const char* serverName)
{
    PCCERT_CONTEXT certificate = nullptr;
    if (libraries.sspi->QueryContextAttributesA(&session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        !certificate)
        return TLS_FAILURE_CERTIFICATE;

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara;
    std::memset(&chainPara, 0, sizeof chainPara);
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // No revocation check: a scanner's PC often cannot reach the lists, and
    // fetching them would make every delivery wait.
    if (!libraries.getChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                            &chain) ||
        !chain) {
        libraries.freeCertificate(certificate);
        return TLS_FAILURE_CERTIFICATE;
    }

    // The chain's own findings first: not every policy module reports a
    // chain that ends in no root at all.
    DWORD chainErrors = chain->TrustStatus.dwErrorStatus;
    int chainFailure = TLS_FAILURE_NONE;
    if (chainErrors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
                       CERT_TRUST_IS_CYCLIC))
        chainFailure = TLS_FAILURE_UNTRUSTED;
    else if (chainErrors & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED))
        chainFailure = TLS_FAILURE_EXPIRED;
    else if (chainErrors & (CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_VALID_FOR_USAGE))
        chainFailure = TLS_FAILURE_CERTIFICATE;
    if (chainFailure != TLS_FAILURE_NONE) {
        libraries.freeChain(chain);
        libraries.freeCertificate(certificate);
        return chainFailure;
    }

    WCHAR wideName[300] = {0};
    if (!MultiByteToWideChar(CP_ACP, 0, serverName, -1, wideName, 299)) wideName[0] = 0;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
    std::memset(&ssl, 0, sizeof ssl);
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // An address is matched here against the iPAddress entries, which not
    // every system's policy does (Wine's does not); the policy then checks
    // everything but the name.
    bool addressLiteral = IsIpLiteral(serverName);
    ssl.pwszServerName = addressLiteral ? nullptr : wideName;
    CERT_CHAIN_POLICY_PARA policyPara;
    std::memset(&policyPara, 0, sizeof policyPara);
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    BOOL checked = libraries.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status);
    bool addressNamed = addressLiteral && CertificateNamesAddress(certificate, serverName);
    libraries.freeChain(chain);
    libraries.freeCertificate(certificate);
    if (!checked) return TLS_FAILURE_CERTIFICATE;
    switch (DWORD(status.dwError)) {
    case 0: return !addressLiteral || addressNamed ? TLS_FAILURE_NONE : TLS_FAILURE_NAME_MISMATCH;
    case DWORD(CERT_E_UNTRUSTEDROOT):
    case DWORD(CERT_E_CHAINING):
    case DWORD(TRUST_E_CERT_SIGNATURE):
    case DWORD(CERT_E_UNTRUSTEDCA): return TLS_FAILURE_UNTRUSTED;
    case DWORD(CERT_E_CN_NO_MATCH): return TLS_FAILURE_NAME_MISMATCH;
    case DWORD(CERT_E_EXPIRED):
    case DWORD(CERT_E_VALIDITYPERIODNESTING): return TLS_FAILURE_EXPIRED;
    default: return TLS_FAILURE_CERTIFICATE;
    }
}

void Describe(TlsSession* session)
{
    SecPkgContext_ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    if (libraries.sspi->QueryContextAttributesA(&session->context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
        CopyText(session->description, sizeof session->description, "TLS");
        return;
    }
    char protocol[32], cipher[48];
    TlsProtocolName(info.dwProtocol, protocol, sizeof protocol);
    TlsCipherName(info.aiCipher, info.dwCipherStrength, cipher, sizeof cipher);
    CopyText(session->description, sizeof session->description, protocol);
    size_t length = std::strlen(session->description);
    CopyText(session->description + length, sizeof session->description - length, ", ");
    length = std::strlen(session->description);
    CopyText(session->description + length, sizeof session->description - length, cipher);
}

std::string lastServerCertificate;

void KeepServerCertificate(TlsSession* session)
{
    PCCERT_CONTEXT certificate = nullptr;
    if (libraries.sspi->QueryContextAttributesA(&session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        !certificate)
        return;
    lastServerCertificate.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                 certificate->cbCertEncoded);
    libraries.freeCertificate(certificate);
}

// The handshake proper on a session whose credentials are acquired.
int RunHandshake(TlsSession* session, SocketHandle socket, const char* serverName, DWORD start, DWORD limitMs)
{
    SEC_CHAR* target = nullptr;
    char targetName[300];
    if (serverName && serverName[0] && !IsIpLiteral(serverName)) {
        CopyText(targetName, sizeof targetName, serverName);
        target = targetName;
    }
    bool first = true;
    bool needInput = false;
    int credentialRequests = 0;
    for (;;) {
        if (needInput) {
            int got = ReceiveMore(session, socket, SecondsLeft(start, limitMs));
            if (got == 0) return TLS_FAILURE_CONNECTION_LOST;
            if (got < 0) return SecondsLeft(start, limitMs) == 0 ? TLS_FAILURE_TIMEOUT : TLS_FAILURE_CONNECTION_LOST;
            needInput = false;
        }
        long complete = 0;
        if (!first) {
            complete = TlsCompleteRecordsLength(reinterpret_cast<unsigned char*>(session->input.data()),
                                                session->inputLength);
            if (complete < 0) return TLS_FAILURE_HANDSHAKE;
            if (complete == 0) {
                needInput = true;
                continue;
            }
        }
        SecBuffer inBuffers[2];
        inBuffers[0].BufferType = SECBUFFER_TOKEN;
        inBuffers[0].pvBuffer = session->input.data();
        inBuffers[0].cbBuffer = ULONG(complete);
        inBuffers[1].BufferType = SECBUFFER_EMPTY;
        inBuffers[1].pvBuffer = nullptr;
        inBuffers[1].cbBuffer = 0;
        SecBufferDesc inDescription = {SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffers[1];
        outBuffers[0].BufferType = SECBUFFER_TOKEN;
        outBuffers[0].pvBuffer = nullptr;
        outBuffers[0].cbBuffer = 0;
        SecBufferDesc outDescription = {SECBUFFER_VERSION, 1, outBuffers};
        ULONG attributes = 0;
        SECURITY_STATUS status = libraries.sspi->InitializeSecurityContextA(
            &session->credentials, first ? nullptr : &session->context, target, CONTEXT_REQUEST, 0, 0,
            first ? nullptr : &inDescription, 0, first ? &session->context : nullptr, &outDescription,
            &attributes, nullptr);
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) session->haveContext = true;
        bool sent = SendToken(socket, outBuffers[0], SecondsLeft(start, limitMs));
        if (outBuffers[0].pvBuffer) libraries.sspi->FreeContextBuffer(outBuffers[0].pvBuffer);
        if (!sent) return TLS_FAILURE_CONNECTION_LOST;

        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !first) {
            // The server asks for a client certificate. We have none to
            // offer: the same input goes in again, and the channel answers
            // without one, which a server that does not require one takes
            // (as Microsoft's own handshake loop does). Bounded, should a
            // channel keep asking.
            if (++credentialRequests > MAX_CREDENTIAL_REQUESTS) return TLS_FAILURE_HANDSHAKE;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return TLS_FAILURE_HANDSHAKE;
        if (!first) {
            // What the channel did not take stays for the next call (or,
            // after the handshake, for the first decryption).
            size_t used = size_t(complete);
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer <= used)
                used -= inBuffers[1].cbBuffer;
            DropInput(session, used);
        }
        bool wasFirst = first;
        first = false;
        if (status == SEC_E_OK) return TLS_FAILURE_NONE;
        // Read on unless complete records are waiting.
        if (status == SEC_I_CONTINUE_NEEDED)
            needInput = wasFirst || TlsCompleteRecordsLength(reinterpret_cast<unsigned char*>(session->input.data()),
                                                             session->inputLength) <= 0;
    }
}

size_t RecordStride(const SecPkgContext_StreamSizes& sizes)
{
    return size_t(sizes.cbHeader) + sizes.cbMaximumMessage + sizes.cbTrailer;
}

// Encrypts count records laid out in space at the record stride, each with
// its plain text after room for the header (all full but the last, which
// holds lastLength bytes). Without pieces, packs them one after the other
// from the start of space; with pieces (room for count), leaves each in its
// slot and names it in pieces[r], for a gathering send: the channel's
// trailer is shorter than the room it asks for, so packing moved nearly
// every byte once more. The packed length (or the records' total), or 0
// when the channel failed.
size_t SealRecords(TlsSession* session, char* space, size_t count, size_t lastLength, SocketPiece* pieces = nullptr)
{
    const SecPkgContext_StreamSizes& sizes = session->sizes;
    size_t stride = RecordStride(sizes);
    size_t packed = 0;
    for (size_t r = 0; r < count; ++r) {
        char* record = space + r * stride;
        size_t chunk = r + 1 == count ? lastLength : sizes.cbMaximumMessage;
        SecBuffer buffers[4];
        buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record};
        buffers[1] = {ULONG(chunk), SECBUFFER_DATA, record + sizes.cbHeader};
        buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + chunk};
        buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
        SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
        if (libraries.sspi->EncryptMessage(&session->context, 0, &description, 0) != SEC_E_OK) return 0;
        size_t total = size_t(buffers[0].cbBuffer) + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (total > stride) return 0;
        // The trailer may be shorter than announced: close the gap.
        if (buffers[1].pvBuffer != record + buffers[0].cbBuffer)
            std::memmove(record + buffers[0].cbBuffer, buffers[1].pvBuffer, buffers[1].cbBuffer);
        if (buffers[2].pvBuffer != record + buffers[0].cbBuffer + buffers[1].cbBuffer)
            std::memmove(record + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer,
                         buffers[2].cbBuffer);
        if (pieces) {
            pieces[r] = {record, total};
        } else if (record != space + packed) {
            // Packed records never overtake their slots, so this moves backwards.
            std::memmove(space + packed, record, total);
        }
        packed += total;
    }
    return packed;
}

// Encrypts and sends one batch of a stream; true when it all went out.
bool SendBatch(TlsStream* stream, int batch)
{
    size_t count = stream->records[batch];
    if (count == 0) return true;
    char* space = stream->space[batch].data();
    SocketPiece* pieces = stream->pieces[batch];
    return SealRecords(stream->session, space, count, stream->lastLength[batch], pieces) > 0 &&
           SocketSendPieces(stream->socket, pieces, count, stream->waitSeconds);
}

// The sending thread: batches in the order the caller filled them, until
// the final one, or until told to stop. After a failure it sends nothing
// more but still hands every batch back, so the caller never waits for
// one in vain.
DWORD WINAPI SendBatches(void* parameter)
{
    TlsStream* stream = static_cast<TlsStream*>(parameter);
    for (int next = 0;; next = (next + 1) % STREAM_BATCHES) {
        // The caller always signals: with a batch, or with stop at its end.
        WaitForSingleObject(stream->fullBatches, INFINITE);
        if (stream->stop) return 0;
        bool last = stream->final[next];
        if (!stream->failed && !SendBatch(stream, next)) InterlockedExchange(&stream->failed, 1);
        ReleaseSemaphore(stream->freeBatches, 1, nullptr);
        if (last) return 0;
    }
}

// Makes a batch the caller's to fill; false when none came free in time.
bool HoldBatch(TlsStream* stream)
{
    if (stream->filling >= 0) return true;
    if (stream->thread &&
        WaitForSingleObject(stream->freeBatches, BatchWaitMs(stream->waitSeconds, 1)) != WAIT_OBJECT_0) {
        InterlockedExchange(&stream->failed, 1);
        return false;
    }
    int batch = stream->nextToFill;
    stream->nextToFill = stream->thread ? (batch + 1) % STREAM_BATCHES : 0;
    stream->records[batch] = 0;
    stream->lastLength[batch] = 0;
    stream->final[batch] = false;
    stream->filling = batch;
    return true;
}

// Hands the batch being filled over for sending (or, without a thread,
// sends it here).
void PassBatch(TlsStream* stream, bool final)
{
    int batch = stream->filling;
    stream->filling = -1;
    stream->final[batch] = final;
    if (stream->thread) {
        ReleaseSemaphore(stream->fullBatches, 1, nullptr);
        return;
    }
    if (!stream->failed && !SendBatch(stream, batch)) InterlockedExchange(&stream->failed, 1);
}

}  // namespace

namespace {

// The batches of the last stream that ended, kept for the next one: making
// and touching them anew costs about 9 ms under Wine, once per request for
// a client that streams many (an upload in chunks).
struct SpareBatches {
    std::vector<char> space[STREAM_BATCHES];
};
void* volatile spareBatches = nullptr;

}  // namespace

TlsStream* TlsStreamBegin(TlsSession* session, SocketHandle socket, uint32_t waitSeconds)
{
    TlsStream* stream = new TlsStream;
    stream->session = session;
    stream->socket = socket;
    stream->waitSeconds = waitSeconds;
    // Every batch is touched now, so that memory does not depend on how
    // much of it a message fills.
    size_t batchSize = RecordStride(session->sizes) * RECORDS_PER_BATCH;
    SpareBatches* spare = static_cast<SpareBatches*>(InterlockedExchangePointer(&spareBatches, nullptr));
    if (spare && spare->space[0].size() == batchSize)
        for (int b = 0; b < STREAM_BATCHES; ++b) stream->space[b].swap(spare->space[b]);
    delete spare;
    for (std::vector<char>& space : stream->space)
        if (space.size() != batchSize) space.assign(batchSize, 0);
    stream->freeBatches = CreateSemaphoreA(nullptr, STREAM_BATCHES, STREAM_BATCHES, nullptr);
    stream->fullBatches = CreateSemaphoreA(nullptr, 0, STREAM_BATCHES + 1, nullptr);
    if (stream->freeBatches && stream->fullBatches)
        stream->thread = CreateThread(nullptr, SENDER_STACK_SIZE, SendBatches, stream,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return stream;
}

int TlsStreamWrite(TlsStream* stream, const char* bytes, size_t length)
{
    const SecPkgContext_StreamSizes& sizes = stream->session->sizes;
    size_t stride = RecordStride(sizes);
    size_t recordLimit = sizes.cbMaximumMessage;
    while (length > 0) {
        if (stream->failed || !HoldBatch(stream)) return 0;
        int batch = stream->filling;
        size_t& records = stream->records[batch];
        size_t& last = stream->lastLength[batch];
        if (records == 0 || last == recordLimit) {
            ++records;
            last = 0;
        }
        size_t count = recordLimit - last;
        if (count > length) count = length;
        std::memcpy(stream->space[batch].data() + (records - 1) * stride + sizes.cbHeader + last, bytes, count);
        last += count;
        bytes += count;
        length -= count;
        // A full batch goes at once, so that the sender never waits for the
        // next write to learn of it.
        if (records == size_t(RECORDS_PER_BATCH) && last == recordLimit) PassBatch(stream, false);
    }
    return stream->failed ? 0 : 1;
}

int TlsStreamFlush(TlsStream* stream)
{
    if (stream->filling >= 0 && stream->records[stream->filling] > 0) PassBatch(stream, false);
    return stream->failed ? 0 : 1;
}

int TlsStreamEnd(TlsStream* stream)
{
    if (!stream) return 0;
    bool joined = true;
    if (stream->thread) {
        // Every batch handed over (a full one, or a flushed one) is still
        // sent: an empty final batch follows it, and the sender ends there.
        if (stream->filling < 0 && !stream->failed) HoldBatch(stream);
        if (stream->filling >= 0) {
            PassBatch(stream, true);
        } else {
            // No batch is held (a wait for one timed out): the sender stops
            // at its next batch.
            InterlockedExchange(&stream->stop, 1);
            ReleaseSemaphore(stream->fullBatches, 1, nullptr);
        }
        // The sender has at most every batch to finish, each bounded.
        joined = WaitForSingleObject(stream->thread, BatchWaitMs(stream->waitSeconds, STREAM_BATCHES)) ==
                 WAIT_OBJECT_0;
        CloseHandle(stream->thread);
    } else if (stream->filling >= 0) {
        PassBatch(stream, true);
    }
    int sent = joined && !stream->failed ? 1 : 0;
    if (!joined) {
        // Every step of the sender is bounded, so this is not expected; if
        // it happens, its stream and session stay allocated rather than be
        // freed under it.
        stream->session->abandoned = true;
        return 0;
    }
    if (stream->freeBatches) CloseHandle(stream->freeBatches);
    if (stream->fullBatches) CloseHandle(stream->fullBatches);
    SpareBatches* spare = new SpareBatches;
    for (int b = 0; b < STREAM_BATCHES; ++b) spare->space[b].swap(stream->space[b]);
    delete static_cast<SpareBatches*>(InterlockedExchangePointer(&spareBatches, spare));
    delete stream;
    return sent;
}

void TlsPrepare()
{
    if (preparing || libraries.tried) return;
    preparing = CreateThread(nullptr, SENDER_STACK_SIZE, PrepareChannel, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                             nullptr);
}

void TlsPrepareRoots()
{
    static bool started = false;
    if (started) return;
    started = true;
    preparingRoots = CreateThread(nullptr, SENDER_STACK_SIZE, OpenMachineRoots, nullptr,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

TlsSession* TlsHandshake(SocketHandle socket, const char* serverName, bool verify, uint32_t waitSeconds,
                         int* failure)
{
    *failure = TLS_FAILURE_UNAVAILABLE;
    if (!PreparedWithin(ToMilliseconds(waitSeconds)) || !LoadLibraries()) return nullptr;
    TlsSession* session = new TlsSession;
    session->input.resize(TLS_MAX_RECORD_SIZE * 2);

    if (!AcquireClientCredentials(&session->credentials)) {
        FreeSession(session);
        return nullptr;
    }
    session->haveCredentials = true;

    DWORD start = Now();
    *failure = RunHandshake(session, socket, serverName, start, ToMilliseconds(waitSeconds));
    lastServerCertificate.clear();
    if (*failure == TLS_FAILURE_NONE) KeepServerCertificate(session);
    if (*failure == TLS_FAILURE_NONE && verify) {
        DWORD elapsed = Now() - start;
        DWORD limit = ToMilliseconds(waitSeconds);
        RootsPreparedWithin(elapsed < limit ? limit - elapsed : 0);
        *failure = VerifyServer(session, serverName);
    }
    if (*failure == TLS_FAILURE_NONE &&
        libraries.sspi->QueryContextAttributesA(&session->context, SECPKG_ATTR_STREAM_SIZES, &session->sizes) !=
            SEC_E_OK)
        *failure = TLS_FAILURE_HANDSHAKE;
    if (*failure != TLS_FAILURE_NONE) {
        FreeSession(session);
        return nullptr;
    }
    if (session->sizes.cbMaximumMessage == 0 || session->sizes.cbMaximumMessage > 16384)
        session->sizes.cbMaximumMessage = 16384;
    session->output.resize(RecordStride(session->sizes) * RECORDS_PER_SEND);
    session->plain.resize(TLS_MAX_RECORD_PAYLOAD);
    Describe(session);
    return session;
}

int TlsSend(TlsSession* session, SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds)
{
    if (length <= 0) return 1;
    DWORD start = Now();
    DWORD limit = ToMilliseconds(waitSeconds);
    const SecPkgContext_StreamSizes& sizes = session->sizes;
    size_t stride = RecordStride(sizes);
    size_t done = 0;
    while (done < size_t(length)) {
        size_t count = 0, chunk = 0;
        for (; count < size_t(RECORDS_PER_SEND) && done < size_t(length); ++count) {
            chunk = size_t(length) - done;
            if (chunk > sizes.cbMaximumMessage) chunk = sizes.cbMaximumMessage;
            std::memcpy(session->output.data() + count * stride + sizes.cbHeader, bytes + done, chunk);
            done += chunk;
        }
        size_t packed = SealRecords(session, session->output.data(), count, chunk);
        if (packed == 0) return 0;
        DWORD elapsed = Now() - start;
        if (elapsed >= limit) return 0;
        if (!SocketSend(socket, session->output.data(), int(packed), (limit - elapsed + 999) / 1000)) return 0;
    }
    return 1;
}

int TlsReceive(TlsSession* session, SocketHandle socket, char* buffer, int size, uint32_t waitSeconds)
{
    if (size <= 0) return -1;
    DWORD start = Now();
    DWORD limit = ToMilliseconds(waitSeconds);
    while (session->plainStart == session->plainEnd) {
        if (session->ended) return 0;
        long record = TlsRecordSize(reinterpret_cast<unsigned char*>(session->input.data()), session->inputLength);
        if (record < 0) return -1;
        if (record == 0 || size_t(record) > session->inputLength) {
            int got = ReceiveMore(session, socket, SecondsLeft(start, limit));
            if (got <= 0) return got;
            continue;
        }
        SecBuffer buffers[4];
        buffers[0] = {ULONG(record), SECBUFFER_DATA, session->input.data()};
        buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
        buffers[2] = {0, SECBUFFER_EMPTY, nullptr};
        buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
        SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = libraries.sspi->DecryptMessage(&session->context, &description, 0, nullptr);
        if (status == SEC_I_CONTEXT_EXPIRED) {
            session->ended = true;
            DropInput(session, size_t(record));
            return 0;
        }
        // Renegotiation is not taken part in: SMTP servers do not ask for it.
        if (status != SEC_E_OK) return -1;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType != SECBUFFER_DATA || !b.pvBuffer) continue;
            if (b.cbBuffer > session->plain.size()) return -1;
            std::memcpy(session->plain.data(), b.pvBuffer, b.cbBuffer);
            session->plainStart = 0;
            session->plainEnd = b.cbBuffer;
            break;
        }
        DropInput(session, size_t(record));
    }
    size_t count = session->plainEnd - session->plainStart;
    if (count > size_t(size)) count = size_t(size);
    std::memcpy(buffer, session->plain.data() + session->plainStart, count);
    session->plainStart += count;
    // Records already received are handed out in the same call, as a plain
    // socket hands out whatever has arrived.
    if (count < size_t(size) && session->plainStart == session->plainEnd) {
        long next = TlsRecordSize(reinterpret_cast<unsigned char*>(session->input.data()), session->inputLength);
        if (next > 0 && size_t(next) <= session->inputLength) {
            int more = TlsReceive(session, socket, buffer + count, int(size_t(size) - count), 1);
            if (more > 0) count += size_t(more);
        }
    }
    return int(count);
}

void TlsEnd(TlsSession* session, SocketHandle socket)
{
    if (!session || session->abandoned) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDescription = {SECBUFFER_VERSION, 1, &control};
    if (socket != INVALID_SOCKET && !session->ended &&
        libraries.sspi->ApplyControlToken(&session->context, &controlDescription) == SEC_E_OK) {
        SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDescription = {SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        SECURITY_STATUS status = libraries.sspi->InitializeSecurityContextA(
            &session->credentials, &session->context, nullptr, CONTEXT_REQUEST, 0, 0, nullptr, 0, nullptr,
            &outDescription, &attributes, nullptr);
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer)
            SendToken(socket, out, CLOSE_WAIT_SECONDS);
        if (out.pvBuffer) libraries.sspi->FreeContextBuffer(out.pvBuffer);
    }
    FreeSession(session);
}

void TlsDescribe(const TlsSession* session, char* output, size_t size)
{
    CopyText(output, size, session ? session->description : "");
}

const std::string& TlsLastServerCertificate() { return lastServerCertificate; }
