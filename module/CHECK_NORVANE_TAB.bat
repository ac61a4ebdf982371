@echo off
setlocal EnableExtensions DisableDelayedExpansion
title Norvane - kontrola instalacie

rem The game folder is the folder of this script, without the trailing
rem backslash: before a closing quote it would escape that quote on the
rem PowerShell command line.
set "GAME_ROOT=%~dp0"
set "GAME_ROOT=%GAME_ROOT:~0,-1%"
cd /d "%~dp0"

rem From here on paths are only read through !...!, which keeps blanks,
rem parentheses, "&" and other special characters in them literal.
rem The check takes no arguments and always waits for a key at the end.
setlocal EnableDelayedExpansion

echo ============================================================
echo   Norvane - kontrola slovenskej instalacie a TAB klienta
echo ============================================================
echo.

set "LOG_FILE=!GAME_ROOT!\Norvane_INSTALL.log"
set "MODULE=!GAME_ROOT!\Norvane\Tools\Norvane-Config.ps1"
set "PS_EXE=!SystemRoot!\System32\WindowsPowerShell\v1.0\powershell.exe"

>>"!LOG_FILE!" echo.
>>"!LOG_FILE!" echo [%date% %time%] START: CHECK_NORVANE_TAB.bat; GamePath=!GAME_ROOT!

if not exist "!MODULE!" goto missing_module
if not exist "!PS_EXE!" goto missing_powershell

"!PS_EXE!" -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "!MODULE!" -Action Check -GamePath "!GAME_ROOT!"
set "RESULT=!ERRORLEVEL!"

if "!RESULT!"=="0" (
  echo [OK] Povinne subory aj aktivacia TAB klienta su v poriadku.
  echo V hernej konzole mozes overit: bind TAB
) else (
  echo [CHYBA] Kontrola nasla problem. Pozri Norvane_INSTALL.log.
)
>>"!LOG_FILE!" echo [%date% %time%] END: kontrola; ExitCode=!RESULT!
echo.
pause
exit /b !RESULT!

:missing_module
echo [CHYBA] Chyba kontrolny modul Norvane-Config.ps1.
>>"!LOG_FILE!" echo [%date% %time%] CHYBA: chyba kontrolny modul !MODULE!
pause
exit /b 2

:missing_powershell
echo [CHYBA] Windows PowerShell nebol najdeny.
>>"!LOG_FILE!" echo [%date% %time%] CHYBA: Windows PowerShell nebol najdeny: !PS_EXE!
pause
exit /b 3
