// Handlers of the commands that change the package state, and the engine
// behind them.  Handlers take the words after the sub-command name.
#pragma once

int opkg_update_cmd(int argc, char **argv);
int opkg_upgrade_cmd(int argc, char **argv);
int opkg_install_cmd(int argc, char **argv);
int opkg_remove_cmd(int argc, char **argv);
int opkg_configure_cmd(int argc, char **argv);
int opkg_flag_cmd(int argc, char **argv);
int opkg_download_cmd(int argc, char **argv);

// Configures every unpacked package whose name matches pattern (all when
// none).  Returns 0 or -1.
int opkg_configure_packages(const char *pattern);
// The same, then the status files written if the state changed, as every
// command that unpacks or configures ends.  Returns 0 or -1.
int opkg_configure_and_write_status(const char *pattern);

// SIGINT handler of install, upgrade, remove and flag.
void sigint_handler(int sig);
