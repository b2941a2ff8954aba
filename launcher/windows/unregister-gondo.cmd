@echo off
rem Takes away what register-gondo.cmd added for the current user: gondo's
rem ProgID, and its name among the OpenWithProgids of every suffix. A suffix
rem key is removed too when nothing but gondo's entry was left in it;
rem whatever other programs keep there stays.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "progid=gondo.EmulatorFile"
for %%s in (@GONDO_SUFFIXES@) do (
  reg delete "%classes%\%%s\OpenWithProgids" /v %progid% /f >nul 2>&1
  call :remove_if_empty "%classes%\%%s\OpenWithProgids"
  call :remove_if_empty "%classes%\%%s"
)
reg delete "%classes%\%progid%" /f >nul 2>&1
set "status=1"
reg query "%classes%\%progid%" >nul 2>&1
if not errorlevel 1 (
  echo unregister-gondo: the registry kept %progid% 1>&2
  goto finish
)
echo gondo is no longer offered in "Open with"
set "status=0"

:finish
set "self=%~f0"
call :pause_if_opened_from_explorer
exit /b %status%

rem Removes the key %1 when it holds no value and no key, as one listing of
rem it shows. Only a listing that reg ends with success counts: one that
rem failed, or could not be kept, proves nothing, and the key stays with
rem whatever another program keeps there. reg query lists values indented,
rem so any line with four spaces is one: found without reading it, since a
rem value may hold quotes and parentheses that a comparison would trip
rem over. Keys are listed by their full names; any other than the key
rem itself is one of its keys.
:remove_if_empty
setlocal
set "listing=%TEMP%\unregister-gondo-%RANDOM%%RANDOM%.txt"
reg query "%~1" >"%listing%" 2>nul
if errorlevel 1 goto remove_if_empty_end
find "    " <"%listing%" >nul
if not errorlevel 1 goto remove_if_empty_end
set entries=0
for /f "usebackq delims=" %%l in ("%listing%") do if /i not "%%l"=="%~1" set /a entries+=1
if %entries%==0 reg delete "%~1" /f >nul 2>&1
:remove_if_empty_end
del "%listing%" >nul 2>&1
exit /b 0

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
