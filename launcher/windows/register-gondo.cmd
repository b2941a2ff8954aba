@echo off
rem Offers gondo, the launcher beside this script, in "Open with" for the
rem files it knows, for the current user only: a ProgID under the user's own
rem classes, named among the OpenWithProgids of every suffix. No default is
rem changed, and nothing outside the user's classes is touched. Run again
rem after moving the folder; unregister-gondo.cmd takes it all away.
rem Explorer is given the windowed launcher, gondow.exe, which opens no
rem console and shows a failure in a message box.
setlocal EnableExtensions DisableDelayedExpansion
rem Success and failure are read from errorlevel, not with || and &&, which
rem not every cmd honours. Every end goes by :finish.
set "gondo=%~dp0gondow.exe"
set "status=1"
if not exist "%gondo%" (
  echo register-gondo: there is no gondow.exe beside this script 1>&2
  goto finish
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
for %%s in (@GONDO_SUFFIXES@) do (
  reg add "%classes%\%%s\OpenWithProgids" /v %progid% /t REG_NONE /f >nul
  if errorlevel 1 goto refused
)
echo gondo is offered in "Open with" for its files: "%gondo%"
set "status=0"
goto finish

:refused
echo register-gondo: the registry refused a key; run unregister-gondo.cmd to take away what was added 1>&2

:finish
set "self=%~f0"
call :pause_if_opened_from_explorer
exit /b %status%

rem Explorer runs a script it opens as cmd /c and the script's own path in
rem quotes, the whole in quotes again (C:\Windows\system32\cmd.exe /c
rem ""FOLDER\script.cmd" "), in a window that closes when the script ends:
rem there the result stays until a key is pressed. Run from a console, even
rem as cmd /c "FOLDER\script.cmd", or called by another script, cmd's own
rem command line is another one, and the script does not wait. Each quote of
rem the line is compared as a ?, which no file name holds: then the whole
rem line stays within the quotes of each set and comparison, and & ( ) ^ !
rem in the folder are plain text. A cmd without the variable (Wine's) leaves
rem a piece of the expression behind: no line of Explorer's, no pause.
:pause_if_opened_from_explorer
setlocal
set "line=%cmdcmdline:"=?%"
set "line=%line:"=?%"
set "rest=%line:* /c =%"
if "%rest%"=="%line%" exit /b 0
:trim_spaces
if not defined rest exit /b 0
if "%rest:~-1%"==" " (
  set "rest=%rest:~0,-1%"
  goto trim_spaces
)
if /i "%rest%"=="??%self%? ?" pause
exit /b 0
