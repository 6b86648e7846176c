// Bearer-token mechanisms, token service forms and answers.
#include "common/oauth/oauth_sasl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/core/text.h"
#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"
#include "common/oauth/sha256.h"

namespace {

// Each secret that MaskSecrets finds is replaced by this text, and its length without the
// terminator is how far the search skips afterwards.
const char OAUTH_MASK[] = "********";

// Any byte below 0x20, or 0x7F, counts; bytes of 0x80 and above pass, because of the unsigned
// cast. BuildOAuthResponse needs this since 0x01 separates its fields and CR LF would end the SMTP
// line.
bool HasControlByte(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) return true;
    return false;
}

// Pieces of one AUTH line, from after "AUTH" to the line end.
int MechanismsOfLine(const char* line, size_t length)
{
    int offered = 0;
    size_t start = 0;
    // The loop runs to i == length so that the last piece, which has no blank after it, is checked
    // too. Pieces end at a blank or CR; two blanks give an empty piece that matches nothing. The
    // match is exact and case-sensitive. Example: "LOGIN XOAUTH2\r" gives "LOGIN", "XOAUTH2" and
    // "", so only OAUTH_OFFERS_XOAUTH2 is set.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && line[i] != ' ' && line[i] != '\r') continue;
        size_t n = i - start;
        if (n == 7 && std::memcmp(line + start, "XOAUTH2", 7) == 0) offered |= OAUTH_OFFERS_XOAUTH2;
        if (n == 11 && std::memcmp(line + start, "OAUTHBEARER", 11) == 0) offered |= OAUTH_OFFERS_OAUTHBEARER;
        start = i + 1;
    }
    return offered;
}

// The RFC 3986 unreserved set: AppendFormField copies only these bytes unencoded, and
// OAuthProviderPreset takes a tenant made only of them.
bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Lookups that find nothing leave the reply's defaults (empty, 0); their results are not checked.
void ReadCommonMembers(const char* body, size_t length, OAuthTokenReply* reply)
{
    JsonObjectString(body, length, "error", &reply->error);
    JsonObjectString(body, length, "error_description", &reply->errorDescription);
    JsonObjectInteger(body, length, "expires_in", &reply->expiresIn);
    JsonObjectInteger(body, length, "interval", &reply->interval);
}

}  // namespace

int ParseOAuthMechanisms(const char* reply, size_t length)
{
    int offered = 0;
    size_t start = 0;
    // Lines end at LF, so a CR stays at the line's end, where MechanismsOfLine treats it as a
    // separator. A last line without LF ends at length, and start then passes length.
    while (start < length) {
        size_t end = start;
        while (end < length && reply[end] != '\n') ++end;
        // "250-AUTH " or "250 AUTH ": the keyword right after the code.
        if (end - start > 9 && std::memcmp(reply + start + 4, "AUTH ", 5) == 0)
            offered |= MechanismsOfLine(reply + start + 9, end - start - 9);
        start = end + 1;
    }
    return offered;
}

int ChooseOAuthMechanism(int offered)
{
    // When both are offered (3), OAUTHBEARER (2) wins.
    if (offered & OAUTH_OFFERS_OAUTHBEARER) return OAUTH_OFFERS_OAUTHBEARER;
    if (offered & OAUTH_OFFERS_XOAUTH2) return OAUTH_OFFERS_XOAUTH2;
    return 0;
}

const char* OAuthMechanismName(int mechanism)
{
    if (mechanism == OAUTH_OFFERS_OAUTHBEARER) return "OAUTHBEARER";
    if (mechanism == OAUTH_OFFERS_XOAUTH2) return "XOAUTH2";
    return nullptr;
}

bool BuildOAuthResponse(int mechanism, const char* account, const char* host, unsigned port,
                        const std::string& token, std::string* response)
{
    response->clear();
    const char* name = OAuthMechanismName(mechanism);
    if (!name || !account) return false;
    // A null host yields "host=" with no value.
    if (!host) host = "";
    size_t accountLength = std::strlen(account);
    // An empty token is refused as well.
    if (HasControlByte(account, accountLength) || HasControlByte(host, std::strlen(host)) || token.empty() ||
        HasControlByte(token.data(), token.size()))
        return false;
    std::string plain;
    if (mechanism == OAUTH_OFFERS_OAUTHBEARER) {
        // The GS2 header's authorization identity escapes its separators.
        plain = "n,a=";
        // Example: the account "a,b=c" becomes "a=2Cb=3Dc".
        for (size_t i = 0; i < accountLength; ++i) {
            if (account[i] == ',') plain += "=2C";
            else if (account[i] == '=') plain += "=3D";
            else plain += account[i];
        }
        char portText[16];
        snprintf(portText, sizeof portText, "%u", port);
        plain += ",\x01host=";
        plain += host;
        plain += "\x01port=";
        plain += portText;
        // The literal is split because "\x01auth" would read 'a' as a further hex digit of the
        // escape.
        plain += "\x01" "auth=Bearer ";
    } else {
        plain = "user=";
        plain += account;
        plain += "\x01" "auth=Bearer ";
    }
    plain += token;
    plain += "\x01\x01";
    // "AUTH " name " " base64 CR LF within the line limit.
    size_t encodedLength = (plain.size() + 2) / 3 * 4;
    size_t lineLength = 5 + std::strlen(name) + 1 + encodedLength + 2;
    if (lineLength > OAUTH_AUTH_LINE_LIMIT) {
        // The plain text holds the token, so it is zeroed on both exits.
        std::memset(&plain[0], 0, plain.size());
        return false;
    }
    response->resize(encodedLength);
    Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), int32_t(plain.size()), &(*response)[0]);
    std::memset(&plain[0], 0, plain.size());
    return true;
}

const char* OAuthErrorChallengeAnswer(int mechanism)
{
    // "AQ==" is the base64 of the single byte 0x01; XOAUTH2 answers with an empty line.
    return mechanism == OAUTH_OFFERS_OAUTHBEARER ? "AQ==" : "";
}

// The name is appended unencoded. In the value, each byte outside the unreserved set becomes %XX
// with uppercase hex, and a space becomes %20, never '+'. Example: "a b/c" becomes "a%20b%2Fc".
void AppendFormField(std::string* body, const char* name, const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!body->empty()) body->push_back('&');
    body->append(name);
    body->push_back('=');
    for (unsigned char c : value) {
        if (IsUnreserved(c)) {
            body->push_back(char(c));
        } else {
            body->push_back('%');
            body->push_back(hex[c >> 4]);
            body->push_back(hex[c & 15]);
        }
    }
}

// The reply is reset first so that no member of an earlier answer survives. Only a malformed body,
// as seen by the access_token lookup, gives MALFORMED. An access token that is present but empty
// counts as ERROR. The error members are read even when the result is OK.
int ParseOAuthTokenReply(const char* body, size_t length, OAuthTokenReply* reply)
{
    *reply = OAuthTokenReply();
    int found = JsonObjectString(body, length, "access_token", &reply->accessToken);
    if (found == JSON_MALFORMED) return OAUTH_REPLY_MALFORMED;
    JsonObjectString(body, length, "refresh_token", &reply->refreshToken);
    ReadCommonMembers(body, length, reply);
    return found == JSON_FOUND && !reply->accessToken.empty() ? OAUTH_REPLY_OK : OAUTH_REPLY_ERROR;
}

int ParseOAuthDeviceReply(const char* body, size_t length, OAuthTokenReply* reply)
{
    *reply = OAuthTokenReply();
    if (JsonObjectString(body, length, "device_code", &reply->deviceCode) == JSON_MALFORMED)
        return OAUTH_REPLY_MALFORMED;
    JsonObjectString(body, length, "user_code", &reply->userCode);
    // Falls back to "verification_url" only when "verification_uri" was not found.
    if (JsonObjectString(body, length, "verification_uri", &reply->verificationUri) != JSON_FOUND)
        JsonObjectString(body, length, "verification_url", &reply->verificationUri);
    JsonObjectString(body, length, "verification_uri_complete", &reply->verificationUriComplete);
    JsonObjectString(body, length, "message", &reply->message);
    ReadCommonMembers(body, length, reply);
    bool complete = !reply->deviceCode.empty() && !reply->userCode.empty() && !reply->verificationUri.empty();
    return complete ? OAUTH_REPLY_OK : OAUTH_REPLY_ERROR;
}

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets)
{
    std::string out = text;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        size_t at = 0;
        // Searching resumes after the inserted mask, so a secret that occurs within the mask, such
        // as "*", cannot loop forever.
        while ((at = out.find(secret, at)) != std::string::npos) {
            out.replace(at, secret.size(), OAUTH_MASK);
            at += sizeof OAUTH_MASK - 1;
        }
    }
    // Control bytes are blanked only after masking, so a secret that contains one is still found
    // and replaced whole.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

namespace {

// The first limit characters of UTF-8 text: up to three continuation bytes
// after a lead byte belong to its character; any other byte counts as one,
// so the cut is at most four bytes a character whatever the text is.
std::string CutCharacters(const std::string& text, size_t limit)
{
    // Example with limit 1 and "éa" (C3 A9 61): C3 is a lead and the first character, A9 a
    // continuation, and at 61 the count has reached the limit, so "é" is returned. A continuation
    // byte with no lead before it, or a fourth one after a lead, counts as a character of its own.
    // A limit of 0 gives an empty string.
    size_t characters = 0, continuation = 0;
    bool afterLead = false;
    for (size_t at = 0; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if ((c & 0xC0) == 0x80 && afterLead && continuation < 3) {
            ++continuation;
            continue;
        }
        if (characters == limit) return text.substr(0, at);
        ++characters;
        afterLead = c >= 0xC0;
        continuation = 0;
    }
    return text;
}

}  // namespace

std::string OAuthErrorSummary(const std::string& error, const std::string& description,
                              const std::vector<std::string>& secrets)
{
    // Masked before cutting, so that a cut cannot leave part of a secret.
    std::string code = CutCharacters(MaskSecrets(error, secrets), OAUTH_ERROR_CODE_LIMIT);
    std::string said = CutCharacters(MaskSecrets(description, secrets), OAUTH_ERROR_DESCRIPTION_LIMIT);
    // An empty code with a description still gives ": " followed by the description.
    if (said.empty()) return code;
    return code + ": " + said;
}

bool IsOAuthAccountName(const char* account)
{
    // The length is counted in bytes; bytes of 0x80 and above are allowed.
    if (!account) return false;
    size_t length = std::strlen(account);
    if (length == 0 || length > 255) return false;
    for (size_t i = 0; i < length; ++i)
        if (account[i] == '\\' || static_cast<unsigned char>(account[i]) < 0x20 || account[i] == 0x7F) return false;
    return true;
}

std::string OAuthRefreshMutexName(const char* account)
{
    // The 64-bit FNV-1a offset basis; each byte, after AsciiToLower, is XORed in and then
    // multiplied by the FNV prime. A null account hashes as the empty name.
    uint64_t hash = 14695981039346656037ULL;
    for (const char* p = account ? account : ""; *p; ++p) {
        hash ^= static_cast<unsigned char>(AsciiToLower(*p));
        hash *= 1099511628211ULL;
    }
    char name[64];
    // The hash is printed as two 32-bit halves, each as 8 hex digits, because unsigned long may be
    // only 32 bits wide; the name always ends in 16 hex digits.
    snprintf(name, sizeof name, "DravelstoneOAuthRefresh_%08lX%08lX", (unsigned long)(hash >> 32),
             (unsigned long)(hash & 0xFFFFFFFFu));
    return name;
}

// Example with a margin of 120: an expiry of 1000 is fresh at now 880 and stale at 881. The 64-bit
// sum cannot overflow for 32-bit clock values.
bool OAuthTokenFresh(uint64_t expiry, uint64_t now) { return expiry >= now + OAUTH_TOKEN_MARGIN_SECONDS; }

bool OAuthProviderPreset(const std::string& provider, const std::string& tenant, OAuthProvider* preset)
{
    *preset = OAuthProvider();
    if (provider == "microsoft") {
        std::string name = tenant.empty() ? "organizations" : tenant;
        // Only unreserved bytes are accepted, so the tenant stays one path segment of the address.
        for (char c : name)
            if (!IsUnreserved(static_cast<unsigned char>(c))) return false;
        std::string base = "https://login.microsoftonline.com/" + name + "/oauth2/v2.0/";
        preset->deviceUrl = base + "devicecode";
        preset->tokenUrl = base + "token";
        preset->authorizeUrl = base + "authorize";
        preset->scope = "https://outlook.office.com/SMTP.Send offline_access";
        return true;
    }
    // A tenant given with google is refused; deviceUrl stays empty.
    if (provider == "google" && tenant.empty()) {
        // Google's device grant does not cover the mail scope: only the
        // browser sign-in serves.
        preset->tokenUrl = "https://oauth2.googleapis.com/token";
        preset->authorizeUrl = "https://accounts.google.com/o/oauth2/v2/auth";
        preset->scope = "https://mail.google.com/";
        return true;
    }
    return false;
}

std::string Base64UrlNoPad(const unsigned char* bytes, size_t length)
{
    // For 32 bytes the buffer holds 44 characters; stripping the single '=' leaves 43. Zero bytes
    // give an empty string without calling the encoder.
    std::string out((length + 2) / 3 * 4, '\0');
    if (length) Base64Encode(bytes, int32_t(length), &out[0]);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::string PkceChallenge(const std::string& verifier)
{
    // A SHA-256 digest is 32 bytes, so the challenge is always 43 characters.
    unsigned char digest[32];
    Sha256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return Base64UrlNoPad(digest, sizeof digest);
}

std::string BuildAuthorizationUrl(const std::string& authorizeUrl, const std::string& clientId,
                                  const std::string& redirectUri, const std::string& scope,
                                  const std::string& state, const std::string& challenge)
{
    std::string query;
    AppendFormField(&query, "response_type", "code");
    AppendFormField(&query, "client_id", clientId);
    AppendFormField(&query, "redirect_uri", redirectUri);
    AppendFormField(&query, "scope", scope);
    AppendFormField(&query, "state", state);
    AppendFormField(&query, "code_challenge", challenge);
    AppendFormField(&query, "code_challenge_method", "S256");
    AppendFormField(&query, "access_type", "offline");
    AppendFormField(&query, "prompt", "consent");
    // '&' joins the query when authorizeUrl already has one. Values are form-encoded, so blanks in
    // scope become %20.
    return authorizeUrl + (authorizeUrl.find('?') == std::string::npos ? "?" : "&") + query;
}

namespace {

std::string PercentDecode(const char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < length && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            char hex[3] = {text[i + 1], text[i + 2], 0};
            out.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool ParseRedirectRequest(const char* request, size_t length, RedirectQuery* query)
{
    *query = RedirectQuery();
    size_t end = 0;
    while (end < length && request[end] != '\r' && request[end] != '\n') ++end;
    // Only the first line is looked at, and it must begin with "GET ".
    if (end < 4 || std::memcmp(request, "GET ", 4) != 0) return false;
    size_t targetStart = 4;
    size_t targetEnd = targetStart;
    while (targetEnd < end && request[targetEnd] != ' ') ++targetEnd;
    size_t mark = targetStart;
    while (mark < targetEnd && request[mark] != '?') ++mark;
    // The path is set before the query check, so it is filled even when the result is false.
    query->path.assign(request + targetStart, mark - targetStart);
    if (mark == targetEnd) return false;
    size_t at = mark + 1;
    while (at < targetEnd) {
        size_t pairEnd = at;
        while (pairEnd < targetEnd && request[pairEnd] != '&') ++pairEnd;
        size_t equals = at;
        while (equals < pairEnd && request[equals] != '=') ++equals;
        std::string name = PercentDecode(request + at, equals - at);
        // A parameter without '=' gets an empty value; when a name repeats, the later value
        // replaces the earlier one.
        std::string value = equals < pairEnd ? PercentDecode(request + equals + 1, pairEnd - equals - 1) : "";
        if (name == "code") query->code = value;
        else if (name == "state") query->state = value;
        else if (name == "error") query->error = value;
        else if (name == "error_description") query->errorDescription = value;
        // Skips the '&'. Empty pairs give an empty name, which matches nothing.
        at = pairEnd + 1;
    }
    return true;
}
