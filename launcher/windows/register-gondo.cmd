@echo off
rem Offers gondo, the launcher beside this script, in "Open with" for the
rem files it knows, for the current user only: a ProgID under the user's own
rem classes, named among the OpenWithProgids of every suffix. No default is
rem changed, and nothing outside the user's classes is touched. Run again
rem after moving the folder; unregister-gondo.cmd takes it all away.
setlocal EnableExtensions DisableDelayedExpansion
rem Success and failure are read from errorlevel, not with || and &&, which
rem not every cmd honours.
set "gondo=%~dp0gondo.exe"
if not exist "%gondo%" (
  echo register-gondo: there is no gondo.exe beside this script 1>&2
  exit /b 1
)
set "classes=HKCU\Software\Classes"
set "progid=gondo.EmulatorFile"
reg add "%classes%\%progid%" /ve /d "Emulator file" /f >nul
if errorlevel 1 goto refused
rem A quote inside a quoted argument is written "" for reg, so that the
rem folder stays within cmd's quotes too and & ( ) ^ in it are plain text.
reg add "%classes%\%progid%\DefaultIcon" /ve /d """%gondo%"",0" /f >nul
if errorlevel 1 goto refused
reg add "%classes%\%progid%\shell\open\command" /ve /d """%gondo%"" ""%%1""" /f >nul
if errorlevel 1 goto refused
for %%s in (.cpr .cdt .cdp .csw .des .trd .scl .tzx .pzx .mld .z80 .szx .sp .d64 .t64 .prg .s64 .crt .cas .tsx .stx .mx1 .mx2 .tap .dsk .sna .vpl .rom) do (
  reg add "%classes%\%%s\OpenWithProgids" /v %progid% /t REG_NONE /f >nul
  if errorlevel 1 goto refused
)
echo gondo is offered in "Open with" for its files: "%gondo%"
exit /b 0

:refused
echo register-gondo: the registry refused a key; run unregister-gondo.cmd to take away what was added 1>&2
exit /b 1
