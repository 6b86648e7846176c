// The run's process-wide records.
#include "run.h"

RunState g_run;
MailJob g_job;
MailAttachments g_attachments;
DeliverySettings g_settings;
DeliveryFolders g_folders;
AddressBooks g_books;
