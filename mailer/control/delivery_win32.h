// The delivery command and the window commands of one mailer run.
#pragma once
#include <windows.h>

const int CMD_FINISH = 2;       // wait one second, then end the run
const int CMD_DELIVER = 1010;   // run one delivery

#define DELIVERY_WINDOW_CLASS "DravelstoneScanDelivUtil"

// Runs one whole delivery: prepare, compose, send, log, clean up, and either
// post one more CMD_DELIVER for an error notice or end the run.
void RunDelivery(HWND window);

// Ends the run after its last command: marks it ended and destroys the
// window, which ends the message loop.
void EndRun(HWND window);

// Deletes one of the run's files in the work folder if it exists, through
// the checked open: a link there is left alone, and so is its target.
void DeleteRunFile(const char* path);

// Notes the first file or folder the checked open refused: the run then
// sends nothing more, ends with 25 and keeps the job.
void NoteRefusal(const char* text);
