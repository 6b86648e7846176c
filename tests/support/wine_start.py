"""Wine now and then fails to start a program at all when the machine is
busy: the run ends with exit code 1 before the program's first instruction,
with nothing on either output. None of the project's programs ends that way
(their codes are 0, 2 and 11 to 30, and every failure says why), and Wine's
own tools print a message with every failure, so the test harnesses start
such a run again, a few times, and say so in a warning (pytest lists the
warnings of passing tests too, so a full run shows how often it happened)."""
import warnings

START_ATTEMPTS = 3


def is_silent_start_failure(returncode, out, err):
    """True for a run that ended with 1 and printed nothing at all."""
    return returncode == 1 and not out and not err


class SilentStartWarning(UserWarning):
    pass


def note_retry(args, attempt):
    warnings.warn("%s: Wine ended the run silently with exit code 1 (attempt %d); started again"
                  % (" ".join(str(a) for a in args), attempt + 1), SilentStartWarning, stacklevel=3)
