@echo off
rem Takes away what register-gondo.cmd added for the current user: gondo's
rem ProgID, and its name among the OpenWithProgids of every suffix. A suffix
rem key is removed too when nothing but gondo's entry was left in it;
rem whatever other programs keep there stays.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "progid=gondo.EmulatorFile"
for %%s in (.cpr .cdt .cdp .csw .des .trd .scl .tzx .pzx .mld .z80 .szx .sp .d64 .t64 .prg .s64 .crt .cas .tsx .stx .mx1 .mx2 .tap .dsk .sna .vpl .rom) do (
  reg delete "%classes%\%%s\OpenWithProgids" /v %progid% /f >nul 2>&1
  call :remove_if_empty "%classes%\%%s\OpenWithProgids"
  call :remove_if_empty "%classes%\%%s"
)
reg delete "%classes%\%progid%" /f >nul 2>&1
reg query "%classes%\%progid%" >nul 2>&1
if not errorlevel 1 (
  echo unregister-gondo: the registry kept %progid% 1>&2
  exit /b 1
)
echo gondo is no longer offered in "Open with"
exit /b 0

rem Removes the key %1 when it holds no value and no key. reg query lists
rem values indented, so any line with four spaces is one: found without
rem reading it, since a value may hold quotes and parentheses that a
rem comparison would trip over. Keys are listed by their full names; any
rem other than the key itself is one of its keys.
:remove_if_empty
reg query "%~1" >nul 2>&1
if errorlevel 1 exit /b 0
reg query "%~1" | find "    " >nul
if not errorlevel 1 exit /b 0
set entries=0
for /f "delims=" %%l in ('reg query "%~1" ^| find "HKEY_"') do if /i not "%%l"=="%~1" set /a entries+=1
if %entries%==0 reg delete "%~1" /f >nul 2>&1
exit /b 0
