#!/bin/sh
# The sample disc's product: shows what it was started with and what it finds
# in the edited INI files, then ends after a couple of seconds.
echo "    [product] started as: $0 $*"
echo "    [product] working directory: $(pwd)"
win="$RUNWAY_DRIVE_C/WINDOWS"
if [ -n "$DEMO_SNAPSHOT" ]; then
  cp "$win/WIN.INI" "$win/SYSTEM.INI" "$DEMO_SNAPSHOT/"
fi
echo "    [product] WIN.INI now has:"
sed -n '/^\[Star Courier\]/,/^\[/p' "$win/WIN.INI" | tr -d '\r' | sed 's/^/    [product]   /'
sleep 2
echo "    [product] ends"
