// Handlers of the sub-commands that change the installation.  They are
// placeholders until installing and removing packages is built.
#include "opkg_cmd.h"
#include "opkg_message.h"

namespace {

int not_supported(const char *who)
{
    opkg_message(ERROR, "%s: not supported yet.\n", who);
    return -1;
}

} // namespace

int opkg_update_cmd(int, char **) { return not_supported("opkg_update_cmd"); }
int opkg_upgrade_cmd(int, char **) { return not_supported("opkg_upgrade_cmd"); }
int opkg_install_cmd(int, char **) { return not_supported("opkg_install_cmd"); }
int opkg_remove_cmd(int, char **) { return not_supported("opkg_remove_cmd"); }
int opkg_configure_cmd(int, char **) { return not_supported("opkg_configure_cmd"); }
int opkg_flag_cmd(int, char **) { return not_supported("opkg_flag_cmd"); }
int opkg_download_cmd(int, char **) { return not_supported("opkg_download_cmd"); }
