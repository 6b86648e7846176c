// The five bytes with which the mail configuration program scrambles stored
// passwords (sender entries and AUTHPASS). Both sides of the file format use
// this one constant; it hides passwords from a casual look, it is no secret.
#pragma once
static const unsigned char kScrambleKey[5] = {'T', 'v', '3', '#', 'q'};
