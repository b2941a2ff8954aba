#!/usr/bin/env sh
# strip as Debian's packaging strips (dh_strip): also without the .comment
# and .note sections, which only name the tools that built the file.
exec strip --remove-section=.comment --remove-section=.note "$@"
