// Error notice mail as bytes: line breaks, notice body, mail texts path.
#include "error_notice.h"
#include <cstring>
#include "common/core/route_advice.h"
#include "common/core/text.h"
#include "control/mail_job.h"

// The ++p steps past the '\n' just written, so each pair is rewritten in place and the text keeps
// its length: the four bytes a, backslash, n, b become a, CR, LF, b. Reading p[1] never runs past
// the text, because p[0] is not the terminator.
void ConvertLineBreaks(char* text)
{
    if (!text) return;
    for (char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            p[0] = '\r';
            p[1] = '\n';
            ++p;
        }
    }
}

// Longest path the mail texts file name may make.
static const size_t MAIL_TEXTS_PATH_LIMIT = 258;

// Appends part with exactly one backslash in between, unless the result
// would be longer than MAIL_TEXTS_PATH_LIMIT or not fit into size bytes.
static void AppendPathPart(char* path, size_t size, const char* part,
                           const LeadByteTable& leadBytes)
{
    // One leading backslash of part is dropped, so joining "C:\App\" and "\x" gives "C:\App\x" and
    // not a doubled separator.
    if (part[0] == '\\') ++part;
    size_t length = strlen(path);
    size_t separator = EndsWithBackslash(leadBytes, path) ? 0 : 1;
    size_t joined = length + separator + strlen(part);
    // The ">= size" test keeps a byte for the terminator. A part that does not fit is skipped
    // whole rather than cut.
    if (joined > MAIL_TEXTS_PATH_LIMIT || joined >= size) return;
    if (separator) path[length++] = '\\';
    strcpy(path + length, part);
}

void JoinMailTextsPath(char* output, size_t size, const char* installDir,
                       const LeadByteTable& leadBytes)
{
    if (!output || size == 0) return;
    CopyText(output, size, installDir);
    // Appending the empty part only adds the separator: "C:\App" becomes "C:\App\". The file name
    // is then appended with no second backslash.
    AppendPathPart(output, size, "", leadBytes);
    AppendPathPart(output, size, MAIL_TEXTS_FILE_NAME, leadBytes);
}

// Bounded appending into a NUL-terminated buffer; what does not fit is cut.
struct BodyWriter {
    char* output;
    size_t size;
    size_t length;

    void Append(const char* text, size_t count)
    {
        size_t room = size - 1 - length;
        if (count > room) count = room;
        memcpy(output + length, text, count);
        length += count;
        output[length] = 0;
    }
    void Append(const char* text) { if (text) Append(text, strlen(text)); }
    // The count stops at the string's first NUL, as for a plain C string.
    void Append(const std::string& text) { Append(text.data(), strlen(text.c_str())); }
};

void BuildNoticeBody(char* output, size_t size, int noticeNumber, const char* body,
                     const char* refusedAddress, const std::vector<RecipientPair>& recipients,
                     const char* signature, const std::string& advice)
{
    if (!output || size == 0) return;
    output[0] = 0;
    BodyWriter writer = {output, size, 0};
    writer.Append(body);
    // Only the recipient-refused notice gets the refused text and the recipient list. Other
    // notices go straight from body to the blank line and signature.
    if (noticeNumber == NOTICE_RECIPIENT_REFUSED) {
        writer.Append(refusedAddress);
        writer.Append("\r\n\r\n");
        writer.Append(NOTICE_DESTINATION_HEADING "\r\n\r\n");
        for (const RecipientPair& pair : recipients) {
            // A recipient without a name is listed by its bare address, with no angle brackets.
            if (!pair.name.empty()) {
                writer.Append(pair.name);
                writer.Append("<");
                writer.Append(pair.address);
                writer.Append(">\r\n");
            } else {
                writer.Append(pair.address);
                writer.Append("\r\n");
            }
        }
    }
    writer.Append("\r\n");
    if (!advice.empty()) {
        writer.Append(advice);
        writer.Append("\r\n");
    }
    writer.Append(signature);
}

std::string NoticeAdvice(const char* serverReply)
{
    const RouteAdvice* advice = FindRouteAdviceText(serverReply);
    // When the table has no entry for the reply, the advice is empty, so the notice body gains no
    // advice lines.
    if (!advice) return std::string();
    return std::string("The mail server answered: ") + serverReply + "\r\nCause: " + advice->cause +
           ".\r\nWhat the administrator can do: " + advice->fix + ".\r\n";
}

void ChooseNoticeFields(int noticeNumber, const DeliverySettings& settings, MailJob* job)
{
    if (noticeNumber == 0 || noticeNumber == 1 || noticeNumber == NOTICE_SIGN_IN_ATTENTION ||
        noticeNumber == NOTICE_JOB_ENDED) {
        // Recipients are changed only for notices 0, 1, 2, 3 and the sign-in and job-ended
        // notices. Any other number keeps the job's destination list.
        CopyField(job->destinationList, settings.adminAddr);
    } else if (noticeNumber == 2 || noticeNumber == 3) {
        // The failed job's sender, as message preparation resolved it.
        char sender[sizeof job->fromAddress];
        size_t length = FieldLength(job->fromAddress, sizeof job->fromAddress);
        // When fromAddress fills its whole field with no NUL, its last byte is dropped so the copy
        // can end with a terminator.
        if (length == sizeof sender) --length;
        memcpy(sender, job->fromAddress, length);
        sender[length] = 0;
        CopyField(job->destinationList, sender);
    }
    CopyField(job->fromAddress, settings.adminAddr);
    CopyField(job->fromName, settings.adminName);

    if (settings.useAuth != 0) {
        job->authMode = 1;
        // With authentication on but AUTHNAME empty, the job's existing user and password are left
        // as they were.
        if (settings.authName[0]) {
            CopyField(job->authUser, settings.authName);
            CopyField(job->authPassword, settings.authPass);
        }
    } else {
        job->authMode = 0;
    }
}

const char* NoticeRefusalText(const char* refusedAddress, const char* serverReply)
{
    // A null or empty refused address falls back to the server reply. A null reply gives an empty
    // text.
    if (refusedAddress && refusedAddress[0]) return refusedAddress;
    return serverReply ? serverReply : "";
}
