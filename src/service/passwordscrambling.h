#pragma once

// The scrambled form in which passwords are kept in the settings when no
// secret store answers.

#include <QString>

// The UTF-8 bytes of `text`, each xor-ed with the key's UTF-8 byte at
// (i modulo the key's length), read back as Latin-1 so that every byte
// survives. For ASCII text and an ASCII key the result is ASCII of the same
// length and applying the function again gives the text back. An empty key
// leaves the bytes as they are.
QString xorWithKey(const QString& text, const QString& key);
// The reverse: the Latin-1 bytes of `scrambled` xor-ed with the key, read
// back as UTF-8. Gives back any text that xorWithKey scrambled.
QString unxorWithKey(const QString& scrambled, const QString& key);

// The installation's scrambling key: "PasswordScrambleKey" of the installer
// key, "Tq7vRm2x" when absent or empty.
QString passwordScrambleKey();

// xorWithKey / unxorWithKey with the installation's key; empty stays empty.
QString scramblePassword(const QString& text);
QString unscramblePassword(const QString& scrambled);
