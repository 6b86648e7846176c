// key_security get <HKLM path>: prints the key's owner and access list as
// SDDL. key_security set <HKLM path> <SDDL>: creates the key when missing
// and gives it the owner and list of the SDDL text. Tests use it to read
// lists back within one wineserver session and to play a user who made a
// key first (owner Users, a list that lets everybody in).
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "get") != 0 && strcmp(argv[1], "set") != 0) ||
        (strcmp(argv[1], "set") == 0 && argc < 4)) {
        fprintf(stderr, "usage: key_security get PATH | set PATH SDDL\n");
        return 2;
    }
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    HKEY key = nullptr;
    if (strcmp(argv[1], "get") == 0) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, READ_CONTROL, &key) != ERROR_SUCCESS) {
            printf("<no key>\n");
            return 1;
        }
        DWORD size = 0;
        RegGetKeySecurity(key, parts, nullptr, &size);
        std::vector<BYTE> descriptor(size ? size : 1);
        char* text = nullptr;
        if (RegGetKeySecurity(key, parts, descriptor.data(), &size) != ERROR_SUCCESS ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, parts, &text,
                                                                  nullptr)) {
            fprintf(stderr, "key_security: cannot read the list of %s\n", argv[2]);
            return 1;
        }
        printf("%s\n", text);
        LocalFree(text);
        RegCloseKey(key);
        return 0;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(argv[3], SDDL_REVISION_1, &descriptor, nullptr)) {
        fprintf(stderr, "key_security: not an SDDL text: %s\n", argv[3]);
        return 2;
    }
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, WRITE_DAC | WRITE_OWNER, nullptr,
                                  &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, parts, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) {
        fprintf(stderr, "key_security: cannot set the list of %s (%ld)\n", argv[2], status);
        return 1;
    }
    return 0;
}
