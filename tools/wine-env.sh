# Sourced by the build and test scripts: a throwaway Wine prefix, a virtual
# display and a running wineserver, set up the way the tests need them.
#   NORVANE_WINEPREFIX  reuse this prefix instead of a new one
#   NORVANE_DISPLAY     use this X display number (default: the first free one from 90)
export PATH="$HOME/.dotnet/tools:$PATH"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -n "${NORVANE_WINEPREFIX:-}" ]; then
  export WINEPREFIX="$NORVANE_WINEPREFIX"
else
  export WINEPREFIX="$(mktemp -d /tmp/norvane-wine.XXXXXX)"
fi
mkdir -p "$WINEPREFIX"

norvane_display_alive() { xdpyinfo -display ":$1" >/dev/null 2>&1; }
if [ -z "${DISPLAY:-}" ] || [ -n "${NORVANE_DISPLAY:-}" ]; then
  n="${NORVANE_DISPLAY:-90}"
  if [ -z "${NORVANE_DISPLAY:-}" ]; then
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
      norvane_display_alive "$n" || break  # a stale socket from a display that died: reuse the number
      n=$((n + 1))
    done
  fi
  if ! norvane_display_alive "$n"; then
    rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    NORVANE_XVFB_PID=$!
    for _ in $(seq 100); do norvane_display_alive "$n" && break; sleep 0.1; done
  fi
  export DISPLAY=":$n"
fi

# The first start of a prefix takes a while; do it before any test, with the
# standard streams detached so no test inherits Wine's background processes.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
wineserver -p </dev/null >/dev/null 2>&1 &
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The setup starts cmd.exe, powershell.exe, reg.exe and tasklist.exe from the
# system folder only, so the tests put their doubles there. Wine would run its
# own built-in program for a file there whatever the file holds; "native,
# builtin" runs the file, or the built-in program when the file is Wine's own
# placeholder, as Windows runs what lies there.
norvane_overrides="$(mktemp --suffix=.reg /tmp/norvane-overrides.XXXXXX)"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n' >"$norvane_overrides"
for norvane_program in cmd.exe powershell.exe reg.exe tasklist.exe; do
  printf '"%s"="native,builtin"\r\n' "$norvane_program" >>"$norvane_overrides"
done
wine regedit /S "$(winepath -w "$norvane_overrides" 2>/dev/null)" </dev/null >/dev/null 2>&1 || true
rm -f "$norvane_overrides"
unset norvane_overrides norvane_program

norvane_wine_cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${NORVANE_XVFB_PID:-}" ]; then kill "$NORVANE_XVFB_PID" 2>/dev/null || true; fi
}
