// The sign-in alert's rule and words.
#include "common/oauth/sign_in_alert.h"

namespace {

// Copies text with each byte below 0x20 and DEL made a blank, so an account name or a service's
// error cannot break the alert into lines; bytes 0x80 and above stay.
std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

}  // namespace

bool SignInFailing(uint32_t lastRefreshTime, uint32_t lastRefreshResult, uint32_t lastGood)
{
    // A zero time means no refresh is recorded and a zero result means success. The >= counts a
    // failure in the same second as the last good one as failing: time 100, result 2, lastGood 100
    // gives true, lastGood 101 false.
    return lastRefreshTime != 0 && lastRefreshResult != 0 && lastRefreshTime >= lastGood;
}

std::string SignInAlertText(const std::string& account, bool refused, const std::string& error, bool app)
{
    std::string text = "The OAuth sign-in of the account " + OneLine(account) + " needs attention: ";
    text += refused ? "the token service refused the refresh" : "the last refresh could not reach the token service";
    if (!error.empty()) text += " (" + OneLine(error) + ")";
    text += ". Mail that signs in with this account fails until it is fixed.";
    // app matters only on a refusal; an unreachable service gets the same advice whatever the
    // registration.
    if (refused && app)
        text += " Nobody needs to sign in: an administrator fixes the app's registration or certificate, as "
                "tolvexctl check --account " + OneLine(account) + " and tolvexctl oauth show describe.";
    else if (refused)
        text += " Sign the account in again as an administrator: tolvexctl oauth login --account " + OneLine(account) +
                " (with the provider or the addresses of the registration; tolvexctl oauth show lists them).";
    else
        text += " Check that this computer reaches the token service (tolvexctl oauth show names it).";
    return text;
}
