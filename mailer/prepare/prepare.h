// Message preparation on bytes: sender resolution, subject suffix and
// encoding, the body laid out for SMTP, charset and content-type choices.
// Byte-level: no Windows headers. PrepareMessage itself (prepare_win32.h)
// strings these together on the run's records.
//
// Everything works on bounded buffers (size = the field's byte size with its
// NUL); a result that would not fit is cut as described at each function and
// never overruns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "control/mail_job.h"
#include "input/settings.h"
#include "input/address_book.h"
#include "common/core/lead_bytes.h"

// Longest line of text the body keeps, line end not counted (the SMTP text
// line limit of 1000 octets less CR LF). Longer lines are folded.
const size_t BODY_LINE_LIMIT = 998;

// Charset class used for the body: languageCharset when body and signature
// came from the defaults (defaultsUsed 2 or 3), else the job's textCharset.
int BodyCharsetClass(int32_t defaultsUsed, uint16_t languageCharset, uint16_t textCharset);
// Charset class used for the subject: languageCharset when the subject came
// from the defaults (defaultsUsed 1 or 3), else the job's textCharset.
int HeaderCharsetClass(int32_t defaultsUsed, uint16_t languageCharset, uint16_t textCharset);

// "us-ascii", "iso-2022-jp", "iso-8859-1" for classes 0 to 2; null otherwise.
const char* CharsetName(int charsetClass);

// "text/plain; charset=%s" for classes 0 to 2; empty for any other class.
void FormatTextContentType(int charsetClass, char* out, size_t size);

// Content type of the attachment from the job name's extension, the second
// "."-token (leading and repeated dots skipped): "image/tiff" for tif,
// "application/octet-stream" for pdf (either case), "" for anything else.
const char* AttachmentTypeFor(const char* jobName);

// Replaces a sender number in job->fromAddress by the sender entry found among
// the first FROM NUM entries: address and name taken; with USEAUTH on,
// authMode becomes 1 and a non-empty account replaces authUser and
// authPassword. An unknown number stays as the address. Afterwards CR and LF
// are removed from fromAddress and fromName (they become SMTP arguments and
// header values).
void ResolveSender(MailJob* job, const DeliverySettings& settings, const AddressBooks& books);

// Appends the last four characters of the job's base name to the subject, or
// the whole base name when it is shorter. leadBytes (null for a single-byte
// code page) tells which bytes start a double-byte character, so that a
// character is never cut in half. Cut at the field's end, after a whole
// character.
void AppendSubjectSuffix(char* subject, size_t size, const char* jobBaseName,
                         const LeadByteTable* leadBytes = nullptr);

// Turns the subject into its header value for the given class. Line breaks
// are removed first in every class (a subject is one header line). Class 1:
// Shift_JIS converted to ISO-2022-JP, then "=?iso-2022-jp?B?%s?=" with its
// base64; class 2: "=?iso-8859-1?B?%s?=" of the bytes; any other class stays
// plain. An encoded word is always one single word that fits the field: when
// the whole text would not fit, the text is cut first (for class 1 by the
// converter, at a character boundary and back in ASCII state), so the word
// stays well-formed.
void EncodeSubject(char* subject, size_t size, int headerClass);

// The body rebuilt line by line as SMTP wants it: split at LF (consecutive
// LFs give no empty pieces, so a bare LF joins two lines), a piece that
// starts with "." gets a second ".", a piece that ends with CR gets its LF
// back. When the result would not fit, it is cut after the last whole line
// that fits (or, for a single line, at the field's end without a dangling CR).
void NormalizeBody(char* body, size_t size);

// Completes a normalized body for the wire: every lone CR and lone LF becomes
// CR LF, and a line that starts because of such a repair gets its leading
// dot doubled; lines longer than BODY_LINE_LIMIT are folded (a continuation
// starting with "." is dot-doubled too). For class 1 each line is then
// converted from Shift_JIS to ISO-2022-JP on its own and the lines joined
// with CR LF again, so every line ends in ASCII state and with CR LF (the
// converter alone would turn CR LF into a bare LF); a converted line is
// folded, at a character boundary, so that it too stays within the limit.
// Other classes are not converted. The output has CR and LF only as CR LF
// pairs. Cut after the last whole line that fits.
void FinishBodyLines(char* body, size_t size, int bodyClass);

// NormalizeBody followed by FinishBodyLines: the body as it goes on the wire.
void LayOutBody(char* body, size_t size, int bodyClass);

// Replaces "$NAME" by name and "$ADDR" by address (case-sensitive, inserted
// text not scanned again). Meant for a body already laid out by LayOutBody:
// inserted values lose CR and LF, and where a line of the result starts with
// a "." that was not there at the start of a line before (an inserted value,
// or text following a token replaced at the start of a line) that dot is
// doubled, so no insertion can form the end-of-data line. With bodyClass 1
// the values (Shift_JIS) are converted to ISO-2022-JP before insertion, like
// the body around them. Cut after the last whole line that fits.
void SubstituteSenderTokens(char* text, size_t size, const char* name, const char* address,
                            int bodyClass = CHARSET_US_ASCII);

// What message preparation needs besides the two records.
struct PreparationInput {
    const DeliverySettings* settings;
    const AddressBooks* books;
    int jobMode;                // JobMode; sender tokens are replaced in Send mode only
    int32_t noticeCode;         // -1 normal delivery, else the notice being sent
    const char* jobName;        // the scan file's name
    const char* jobBaseName;
    int32_t defaultsUsed;
    uint16_t languageCharset;
    const LeadByteTable* leadBytes;  // null for a single-byte code page
};

// Message preparation on the records, everything but the host name and the
// recipient files on disk: server (a SERV value longer than the field gives
// an empty server rather than a cut name, which would be another host),
// sender and authentication, the recipient lists (written into *addresses
// and *names, destinationList emptied), MIME version and transfer encoding,
// the subject suffix in a normal delivery, the body laid out for SMTP with
// the sender tokens replaced first in Send mode (so the line limit holds for
// the inserted values too), the text content type, the encoded subject, the
// charset of encoded display names, the attachment type and the Message-ID
// tag.
void PrepareMessageFields(const PreparationInput& input, MailJob* job, MailAttachments* attachments,
                          std::string* addresses, std::string* names);
