// The signed assertions of app-only sign-in: JSON Web Tokens (RFC 7519)
// signed RS256 that an app sends in place of a person's refresh token, and
// the form bodies that carry them. Microsoft's client-credentials grant with
// a certificate (RFC 7523 section 2.2, client_assertion) and Google's
// service-account grant (RFC 7523 section 2.1, assertion) differ only in
// the header and the claims. Everything here is bytes; the signature itself
// is made by the caller (CryptoAPI on Windows) over JwtSigningInput.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The longest a Microsoft assertion may live: the token service asks for at
// most ten minutes between nbf and exp.
const uint32_t JWT_MICROSOFT_LIFETIME_LIMIT = 10 * 60;
// Google takes an assertion of at most one hour.
const uint32_t JWT_GOOGLE_LIFETIME_LIMIT = 60 * 60;

// The scopes of app-only tokens.
#define APP_SCOPE_MICROSOFT_SMTP "https://outlook.office365.com/.default"
#define APP_SCOPE_MICROSOFT_GRAPH "https://graph.microsoft.com/.default"
#define APP_SCOPE_GOOGLE_MAIL "https://mail.google.com/"
#define APP_GOOGLE_TOKEN_URL "https://oauth2.googleapis.com/token"
#define JWT_BEARER_ASSERTION_TYPE "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"
#define JWT_BEARER_GRANT_TYPE "urn:ietf:params:oauth:grant-type:jwt-bearer"

// text as a JSON string literal, quotes included: '"' and '\' escaped,
// control bytes as \u00XX; other bytes (UTF-8) as they are.
std::string JsonQuoted(const std::string& text);

// {"alg":"RS256","typ":"JWT","x5t#S256":"...","x5t":"..."}: the thumbprints
// are base64url of the certificate's SHA-256 and SHA-1 digests.
std::string MicrosoftAssertionHeader(const unsigned char sha1[20], const unsigned char sha256[32]);

// {"aud":tokenUrl,"iss":clientId,"sub":clientId,"jti":jti,"nbf":now,
// "iat":now,"exp":now+lifetime}; lifetime is cut to
// JWT_MICROSOFT_LIFETIME_LIMIT.
std::string MicrosoftAssertionClaims(const std::string& tokenUrl, const std::string& clientId, const std::string& jti,
                                     uint64_t now, uint32_t lifetime);

// {"alg":"RS256","typ":"JWT","kid":keyId}.
std::string GoogleAssertionHeader(const std::string& keyId);

// {"iss":clientEmail,"sub":mailbox,"scope":scope,"aud":tokenUrl,"iat":now,
// "exp":now+lifetime}; lifetime is cut to JWT_GOOGLE_LIFETIME_LIMIT.
std::string GoogleAssertionClaims(const std::string& clientEmail, const std::string& mailbox,
                                  const std::string& scope, const std::string& tokenUrl, uint64_t now,
                                  uint32_t lifetime);

// base64url(header) "." base64url(claims): the bytes that are signed.
std::string JwtSigningInput(const std::string& header, const std::string& claims);

// signingInput "." base64url(signature): the assertion. signature is the
// RSA signature as RFC 8017 writes it (big-endian).
std::string JwtAssertion(const std::string& signingInput, const std::string& signature);

// Microsoft's client-credentials form: grant_type=client_credentials,
// client_id, scope, client_assertion_type (jwt-bearer), client_assertion.
std::string MicrosoftAppTokenForm(const std::string& clientId, const std::string& scope,
                                  const std::string& assertion);

// Google's form: grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer and
// assertion.
std::string GoogleAppTokenForm(const std::string& assertion);

// Hex digits of bytes, upper case (as Windows shows a thumbprint).
std::string HexUpper(const unsigned char* bytes, size_t length);

// Reads a thumbprint as people copy it from the certificate's dialog or
// PowerShell: hex digits in either case with blanks or colons between
// them (and an invisible left-to-right mark that the dialog adds). True
// with *digest (20 bytes) when it is exactly 40 hex digits.
bool ParseThumbprint(const std::string& text, unsigned char digest[20]);

// Whole days from now until notAfter (seconds since 1970), rounded down;
// negative once it has passed.
long long CertificateDaysLeft(uint64_t notAfter, uint64_t now);

// From this many days before its end a certificate is warned about.
const long long CERTIFICATE_WARNING_DAYS = 30;

// Whether the certificate ending at notAfter is warned about at now.
bool CertificateExpiryWarningDue(uint64_t notAfter, uint64_t now);

// The warning line: "the certificate expires in N days (YYYY-MM-DD) and must
// be renewed: ..." or "the certificate expired on YYYY-MM-DD ...".
std::string CertificateExpiryText(uint64_t notAfter, uint64_t now);

// YYYY-MM-DD of a time (seconds since 1970, UTC).
std::string DateText(uint64_t when);
