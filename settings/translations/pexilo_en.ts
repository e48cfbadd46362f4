<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Messages</name>
    <message>
        <source>Pexilo antwortet nicht!</source>
        <translation>Pexilo does not answer!</translation>
    </message>
    <message>
        <source>Keine Daten empfangen!</source>
        <translation>No data received!</translation>
    </message>
    <message>
        <source>Die angegebene Datei wurde nicht gefunden</source>
        <translation>The specified file was not found</translation>
    </message>
    <message>
        <source>Ungültiger Dateiname - </source>
        <translation>Invalid file name - </translation>
    </message>
    <message>
        <source>Zu viele geöffnete Dateien</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>Dateizugriff verweigert</source>
        <translation>File access denied</translation>
    </message>
    <message>
        <source>E/A-Fehler %1</source>
        <translation>I/O error %1</translation>
    </message>
    <message>
        <source>Datensatz zu groß</source>
        <translation>Record too large</translation>
    </message>
    <message>
        <source>Datei %1 kann nicht geöffnet werden. %2</source>
        <translation>File %1 cannot be opened. %2</translation>
    </message>
    <message>
        <source>Datei &quot;%1&quot; kann nicht erstellt werden. %2</source>
        <translation>File &quot;%1&quot; cannot be created. %2</translation>
    </message>
    <message>
        <source>Programmdateien | *.pxo</source>
        <translation>Program files | *.pxo</translation>
    </message>
    <message>
        <source>Programmtext | *.pxt</source>
        <translation>Program text | *.pxt</translation>
    </message>
    <message>
        <source>Intel-HEX | *.hex</source>
        <translation>Intel HEX | *.hex</translation>
    </message>
    <message>
        <source> Die Einstellungen werden nicht gespeichert.</source>
        <translation> The settings are not saved.</translation>
    </message>
</context>
</TS>
