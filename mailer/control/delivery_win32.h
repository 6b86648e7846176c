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

// Deletes a file if it exists; used for the run's temporary files.
void DeleteRunFile(const char* path);
