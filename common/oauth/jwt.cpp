// Assertions of app-only sign-in, their form bodies and the certificate's
// expiry arithmetic.
#include "common/oauth/jwt.h"

#include <cstdio>

#include "common/oauth/oauth_sasl.h"

namespace {

std::string Base64Url(const std::string& bytes)
{
    return Base64UrlNoPad(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Number(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string MicrosoftAssertionHeader(const unsigned char sha1[20], const unsigned char sha256[32])
{
    return "{\"alg\":\"RS256\",\"typ\":\"JWT\",\"x5t#S256\":" + JsonQuoted(Base64UrlNoPad(sha256, 32)) +
           ",\"x5t\":" + JsonQuoted(Base64UrlNoPad(sha1, 20)) + "}";
}

std::string MicrosoftAssertionClaims(const std::string& tokenUrl, const std::string& clientId, const std::string& jti,
                                     uint64_t now, uint32_t lifetime)
{
    if (lifetime > JWT_MICROSOFT_LIFETIME_LIMIT) lifetime = JWT_MICROSOFT_LIFETIME_LIMIT;
    return "{\"aud\":" + JsonQuoted(tokenUrl) + ",\"iss\":" + JsonQuoted(clientId) + ",\"sub\":" +
           JsonQuoted(clientId) + ",\"jti\":" + JsonQuoted(jti) + ",\"nbf\":" + Number(now) + ",\"iat\":" +
           Number(now) + ",\"exp\":" + Number(now + lifetime) + "}";
}

std::string GoogleAssertionHeader(const std::string& keyId)
{
    return "{\"alg\":\"RS256\",\"typ\":\"JWT\",\"kid\":" + JsonQuoted(keyId) + "}";
}

std::string GoogleAssertionClaims(const std::string& clientEmail, const std::string& mailbox,
                                  const std::string& scope, const std::string& tokenUrl, uint64_t now,
                                  uint32_t lifetime)
{
    if (lifetime > JWT_GOOGLE_LIFETIME_LIMIT) lifetime = JWT_GOOGLE_LIFETIME_LIMIT;
    return "{\"iss\":" + JsonQuoted(clientEmail) + ",\"sub\":" + JsonQuoted(mailbox) + ",\"scope\":" +
           JsonQuoted(scope) + ",\"aud\":" + JsonQuoted(tokenUrl) + ",\"iat\":" + Number(now) + ",\"exp\":" +
           Number(now + lifetime) + "}";
}

std::string JwtSigningInput(const std::string& header, const std::string& claims)
{
    return Base64Url(header) + "." + Base64Url(claims);
}

std::string JwtAssertion(const std::string& signingInput, const std::string& signature)
{
    return signingInput + "." + Base64Url(signature);
}

std::string MicrosoftAppTokenForm(const std::string& clientId, const std::string& scope,
                                  const std::string& assertion)
{
    std::string form;
    AppendFormField(&form, "grant_type", "client_credentials");
    AppendFormField(&form, "client_id", clientId);
    AppendFormField(&form, "scope", scope);
    AppendFormField(&form, "client_assertion_type", JWT_BEARER_ASSERTION_TYPE);
    AppendFormField(&form, "client_assertion", assertion);
    return form;
}

std::string GoogleAppTokenForm(const std::string& assertion)
{
    std::string form;
    AppendFormField(&form, "grant_type", JWT_BEARER_GRANT_TYPE);
    AppendFormField(&form, "assertion", assertion);
    return form;
}

std::string HexUpper(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool ParseThumbprint(const std::string& text, unsigned char digest[20])
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // U+200E LEFT-TO-RIGHT MARK (E2 80 8E), which the certificate
        // dialog puts before the digits.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) == 0x8E) {
            i += 2;
            continue;
        }
        if (c == ' ' || c == ':' || c == '\t') continue;
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (value < 0 || count >= 40) return false;
        if (count % 2 == 0) digest[count / 2] = static_cast<unsigned char>(value << 4);
        else digest[count / 2] = static_cast<unsigned char>(digest[count / 2] | value);
        ++count;
    }
    return count == 40;
}

long long CertificateDaysLeft(uint64_t notAfter, uint64_t now)
{
    if (notAfter >= now) return static_cast<long long>((notAfter - now) / 86400);
    // Rounded down also in the past: an hour after the end is day -1.
    return -static_cast<long long>((now - notAfter + 86399) / 86400);
}

bool CertificateExpiryWarningDue(uint64_t notAfter, uint64_t now)
{
    return notAfter != 0 && CertificateDaysLeft(notAfter, now) < CERTIFICATE_WARNING_DAYS;
}

std::string DateText(uint64_t when)
{
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long days = static_cast<long long>(when / 86400) + 719468;
    long long era = days / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long mp = (5 * dayOfYear + 2) / 153;
    long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lld", year, month, day);
    return text;
}

std::string CertificateExpiryText(uint64_t notAfter, uint64_t now)
{
    long long days = CertificateDaysLeft(notAfter, now);
    std::string date = DateText(notAfter);
    if (notAfter < now)
        return "the certificate expired on " + date +
               " and must be renewed: sign-in fails until a new certificate is uploaded to the app registration and "
               "registered with tolvexctl oauth app";
    return "the certificate expires in " + std::to_string(days) + (days == 1 ? " day" : " days") + " (" + date +
           ") and must be renewed: upload a new certificate to the app registration and register it with "
           "tolvexctl oauth app";
}
