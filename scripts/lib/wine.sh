# Shared by scripts/wine-test and scripts/wine-e2e (sourced after scripts/lib/winarch.sh): a
# fresh Wine prefix of the target's architecture (64-bit, or a pure 32-bit one) with no
# display, a private HOME and no menu side effects, one warm wineserver, and our test network
# provider registered so that Wine's own mpr.dll connects, remembers and cancels drive letters.
#
# With wine32 installed `wine reg` runs the 32-bit reg.exe, which in a 64-bit prefix reads and
# writes HKLM\SOFTWARE's 32-bit view (Wow6432Node), where a 64-bit program doesn't look:
# WINE_REG_VIEW holds the option that names the target's view (/reg:64 there, none in a
# 32-bit prefix, which has one view), for every reg.exe call; WINE_TARGET_LOADER starts the
# target's own reg.exe (Wine 8's 32-bit `reg import` ignores /reg:64).
#
#   wine_env STATE          exports WINEPREFIX=STATE/prefix, HOME=STATE/home, TMPDIR=STATE/tmp
#                           (where wineserver makes its wine-* socket folder, which it leaves
#                           behind), WINEDEBUG=-all, WINEARCH, WINE_REG_VIEW, WINE_TARGET_LOADER, ...
#   wine_fresh_prefix LOG   removes and creates the prefix (wineboot), LOG holds wineboot's output
#   wine_start_server       one server for the run, its output detached
#   wine_stop_server        ends this prefix's server (only this prefix's)
#   wine_register_provider DLL-WINDOWS-PATH LOG
#                           registers the test provider at that path, after Wine's own providers
#   wine_unc_shares SHARE...
#                           folders of \\yeltsrv\Shared Folders in the prefix's UNC tree
# Callers define say() and die().

wine_env() {
  local state="$1"
  mkdir -p "$state/home" "$state/tmp"
  export WINEPREFIX="$state/prefix" TMPDIR="$state/tmp"
  export WINEDEBUG=-all
  export HOME="$state/home"
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  export WINEARCH="$WIN_WINEARCH"
  WINE_REG_VIEW="" WINE_TARGET_LOADER=wine
  if [ "$WIN_BITS" = 64 ]; then
    WINE_REG_VIEW=/reg:64
    WINE_TARGET_LOADER=/usr/lib/wine/wine64
  fi
  export WINE_REG_VIEW WINE_TARGET_LOADER
  unset DISPLAY WAYLAND_DISPLAY
}

wine_stop_server() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }

wine_fresh_prefix() {
  local log="$1"
  wine_stop_server
  rm -rf "$WINEPREFIX"
  timeout 180 wineboot -i >"$log" 2>&1 </dev/null || { cat "$log"; die "wineboot failed"; }
  timeout 120 wineserver -w
}

# A server started by a wine call would hold that call's pipes open: start it first, detached.
wine_start_server() {
  timeout 30 wineserver -p >/dev/null 2>&1 </dev/null
  timeout 60 wine wineboot >/dev/null 2>&1 </dev/null || true
}

# The shared-folders root \\yeltsrv\Shared Folders exists as a folder of Wine's UNC tree, so
# that the link's target and the folders' shares are there as they are on a guest.
wine_unc_shares() {
  local share
  for share in "$@"; do
    mkdir -p "$WINEPREFIX/dosdevices/unc/yeltsrv/Shared Folders/$share"
  done
}

# mpr loads the provider at the next process start. HKCU\Network exists as on a Windows
# profile (without it Wine's walk of the remembered connections fails with 8 instead of
# finding none).
wine_register_provider() {
  local dll="$1" log="$2"
  local np='HKLM\System\CurrentControlSet\Services\YeltTestNP\NetworkProvider'
  local order_key='HKLM\System\CurrentControlSet\Control\NetworkProvider\Order'
  wine_reg_add "$log" "$np" /v ProviderPath /t REG_SZ /d "$dll"
  wine_reg_add "$log" "$np" /v Name /t REG_SZ /d 'Yelt Test Network'
  wine_reg_add "$log" "$np" /v Root /t REG_SZ /d '\\yeltsrv\Shared Folders'
  local order
  order=$(timeout 60 wine reg query "$order_key" /v ProviderOrder $WINE_REG_VIEW 2>/dev/null </dev/null |
          sed -n 's/^ *ProviderOrder *REG_SZ *//p' | tr -d '\r' || true)
  WINE_PROVIDER_ORDER="${order:+$order,}YeltTestNP"
  wine_reg_add "$log" "$order_key" /v ProviderOrder /t REG_SZ /d "$WINE_PROVIDER_ORDER"
  wine_reg_add "$log" 'HKCU\Network'
}

wine_reg_add() {
  local log="$1"; shift
  timeout 60 wine reg add "$@" /f $WINE_REG_VIEW >>"$log" 2>&1 </dev/null || { cat "$log"; die "reg add $1 failed"; }
}
