// PrepareMessage: the byte-level preparation steps on the run's records.
#include <cstring>
#include "prepare_win32.h"

#include <winsock.h>
#include "control/run.h"
#include "prepare/prepare.h"
#include "prepare/recipients_win32.h"

namespace {

int BodyClassOfRun()
{
    return BodyCharsetClass(g_run.defaultsUsed, g_run.languageCharset, g_job.textCharset);
}

}  // namespace

void PrepareMessage()
{
    // A server name longer than the field is not cut: a cut name would be
    // another host. Left empty, the connection fails and the job is kept.
    if (strlen(g_settings.serv) < sizeof g_job.smtpServer) CopyField(g_job.smtpServer, g_settings.serv);
    else g_job.smtpServer[0] = 0;
    ResolveSender(&g_job, g_settings, g_books);
    WriteRecipientFiles();
    CopyField(g_attachments.mimeVersion, "1.0");
    CopyField(g_attachments.transferEncoding, "7bit");
    if (g_run.noticeCode == -1)
        AppendSubjectSuffix(g_job.subject, sizeof g_job.subject, g_run.jobBaseName);

    int bodyClass = BodyClassOfRun();
    LayOutBody(g_job.bodyText, sizeof g_job.bodyText, bodyClass);
    FormatTextContentType(bodyClass, g_attachments.textContentType,
                          sizeof g_attachments.textContentType);

    int headerClass = HeaderCharsetClass(g_run.defaultsUsed, g_run.languageCharset,
                                         g_job.textCharset);
    EncodeSubject(g_job.subject, sizeof g_job.subject, headerClass);
    // Display names with 8-bit bytes are sent as encoded words in the
    // subject's charset; a US-ASCII job takes the system's.
    g_job.headerCharset = uint16_t(
        headerClass == CHARSET_ISO2022JP || headerClass == CHARSET_ISO8859_1 ? headerClass
                                                                             : g_run.languageCharset);
    CopyField(g_attachments.attachmentTypes[0], AttachmentTypeFor(g_run.jobName));

    char host[257] = {0};
    if (gethostname(host, 256) == 0) {
        host[256] = 0;
        CopyField(g_job.hostName, host);
    }
    CopyField(g_job.messageIdTag, ".");
}

void SubstituteBodySenderTokens()
{
    SubstituteSenderTokens(g_job.bodyText, sizeof g_job.bodyText, g_job.fromName,
                           g_job.fromAddress, BodyClassOfRun());
}
