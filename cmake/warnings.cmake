# SPDX-License-Identifier: GPL-2.0-or-later
# Warnings are errors for the project's own code.
add_library(brelk_warnings INTERFACE)
target_compile_options(brelk_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion)
