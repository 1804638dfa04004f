#!/bin/sh
echo "coverage tools are not available: this workspace builds offline with stand-ins" >&2
exit 1
