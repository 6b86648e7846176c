#!/bin/sh
# Checks the manifests embedded in the programs: setup and the uninstaller
# ask for administrator rights and declare the common controls they use; the
# mailer runs as its caller.
#   scripts/check-manifests.sh SETUP.EXE MAILER.EXE [UNINSTALLER.EXE]
status=0
has() { grep -q -a -F "$2" "$1" || { echo "$1: no $2 in its manifest"; status=1; }; }
has_not() { ! grep -q -a -F "$2" "$1" || { echo "$1: unexpected $2"; status=1; }; }
has "$1" 'level="requireAdministrator"'
has "$1" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
has "$2" 'level="asInvoker"'
has_not "$2" 'requireAdministrator'
if [ -n "$3" ]; then
    has "$3" 'level="requireAdministrator"'
    has "$3" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
fi
[ $status = 0 ] && echo "manifests: setup${3:+ and uninstaller} requireAdministrator with common controls 6, mailer asInvoker"
exit $status
