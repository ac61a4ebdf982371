@echo off
setlocal EnableExtensions DisableDelayedExpansion
title Norvane - obnova povodneho TAB

rem The game folder is the folder of this script, without the trailing
rem backslash: before a closing quote it would escape that quote on the
rem PowerShell command line.
set "GAME_ROOT=%~dp0"
set "GAME_ROOT=%GAME_ROOT:~0,-1%"
cd /d "%~dp0"

rem From here on paths are only read through !...!, which keeps blanks,
rem parentheses, "&" and other special characters in them literal.
setlocal EnableDelayedExpansion

set "QUIET="
set "PS_QUIET="
if /i "%~1"=="/S" (
  set "QUIET=1"
  set "PS_QUIET=-Silent"
)

echo ============================================================
echo   Norvane - navrat na povodny Counter-Strike 1.6 TAB
echo ============================================================
echo.

set "LOG_FILE=!GAME_ROOT!\Norvane_INSTALL.log"
set "MODULE=!GAME_ROOT!\Norvane\Tools\Norvane-Config.ps1"
set "PS_EXE=!SystemRoot!\System32\WindowsPowerShell\v1.0\powershell.exe"

>>"!LOG_FILE!" echo.
>>"!LOG_FILE!" echo [%date% %time%] START: RESTORE_DEFAULT_TAB.bat; GamePath=!GAME_ROOT!

if not exist "!MODULE!" goto missing_module
if not exist "!PS_EXE!" goto missing_powershell

"!PS_EXE!" -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "!MODULE!" -Action Restore -GamePath "!GAME_ROOT!" !PS_QUIET!
set "RESULT=!ERRORLEVEL!"

if not "!RESULT!"=="0" goto failed

>>"!LOG_FILE!" echo [%date% %time%] END: obnova bola uspesna; ExitCode=0
echo [OK] Pri dalsom spusteni bude TAB opat pouzivat povodnu funkciu.
echo Hru pred kontrolou uplne restartuj.
echo.
if not defined QUIET pause
exit /b 0

:failed
echo [CHYBA] Povodne spravanie TAB sa nepodarilo obnovit.
>>"!LOG_FILE!" echo [%date% %time%] END: obnova zlyhala; ExitCode=!RESULT!
if not defined QUIET pause
exit /b !RESULT!

:missing_module
echo [CHYBA] Chyba instalacny modul Norvane-Config.ps1.
>>"!LOG_FILE!" echo [%date% %time%] CHYBA: chyba instalacny modul !MODULE!
if not defined QUIET pause
exit /b 2

:missing_powershell
echo [CHYBA] Windows PowerShell nebol najdeny.
>>"!LOG_FILE!" echo [%date% %time%] CHYBA: Windows PowerShell nebol najdeny: !PS_EXE!
if not defined QUIET pause
exit /b 3
