@echo off
setlocal
rem Runs RESTORE_DEFAULT_TAB.bat beside it with the same arguments ("/S" for a
rem quiet run). Control passes to the .bat for good (no "call"), so its
rem "exit /b" code is this script's exit code, and the path is not expanded a
rem second time, as "call" would do with "%" or "^" in a folder name.
"%~dp0RESTORE_DEFAULT_TAB.bat" %*
