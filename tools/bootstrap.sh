#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: each step is skipped when its result is already there.
set -euo pipefail

need_pkgs=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake make
  wine wine64 xvfb xdotool imagemagick x11-utils
  zip unzip libarchive-tools p7zip-full python3
  osslsigncode openssl
)
missing=()
for p in "${need_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export PATH="$HOME/.dotnet/tools:$PATH"
if ! command -v pwsh >/dev/null 2>&1; then
  dotnet tool install --global PowerShell --version 7.6.9 >/dev/null
fi

pester_root="${NORVANE_PESTER_ROOT:-$HOME/.cache/norvane-pester}"
if [ ! -f "$pester_root/pester/5.7.1/Pester.psd1" ] && [ ! -f "$pester_root/pester/5.7.1/tools/Pester.psd1" ]; then
  tmp="$(mktemp -d)"
  cat >"$tmp/restore.csproj" <<'XML'
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[5.7.1]" /></ItemGroup>
</Project>
XML
  dotnet restore "$tmp/restore.csproj" --packages "$pester_root" >/dev/null
  rm -rf "$tmp"
fi
echo "bootstrap: ok"
