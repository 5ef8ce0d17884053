# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged tree before it packs it: directories and programs get 0755, other files
# 0644, whatever the umask of whoever packages (dpkg-buildpackage sets 022 for the same reason).
# Links encountered on the way keep theirs.
execute_process(COMMAND chmod -R u+rwX,go=rX ${CPACK_TEMPORARY_INSTALL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
