// The private messages between the wizard frame (dialog 109) and its pages.
// All carry lParam 0. The frame never decides the page order: pages write
// their successor into SetupState::currentPage while handling NEXT and BACK.
#pragma once

// Frame to current page, Next pressed (wParam 0): validate and store the
// successor in currentPage, or leave it unchanged to stay.
#define WM_WIZARD_NEXT      (0x0400 + 101)
// Frame to current page, Back pressed (wParam 0): store the predecessor.
#define WM_WIZARD_BACK      (0x0400 + 102)
// Frame to the page that has just become current: wParam 1 after Next and at
// start, 0 after Back. The page refreshes itself.
#define WM_WIZARD_ACTIVATE  (0x0400 + 103)
// A page that ends setup to the frame (wParam 0): free the picture, end the
// dialog with result 0.
#define WM_WIZARD_END       (0x0400 + 104)

// Page numbers: rows of the page table.
enum WizardPageNumber {
    PAGE_WELCOME = 0,
    PAGE_LICENSE = 1,
    PAGE_DESTINATION = 2,
    PAGE_GROUP = 3,
    PAGE_FINISH = 4,
    PAGE_SETTINGS = 5,
    PAGE_COUNT = 6
};
