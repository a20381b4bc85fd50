// Tokens of the Squirrel 2.2 language, read from UTF-16 source text.
#pragma once

#include <string>

#include "squirrel/squirrel.h"

// Single-character tokens are their character code; the others follow.
enum SQToken : SQInteger {
    TK_EOS = 0,
    TK_IDENTIFIER = 258,
    TK_STRING_LITERAL,
    TK_INTEGER,
    TK_FLOAT,
    TK_DELEGATE,
    TK_DELETE,
    TK_EQ,
    TK_NE,
    TK_LE,
    TK_GE,
    TK_SWITCH,
    TK_AND,
    TK_OR,
    TK_IF,
    TK_ELSE,
    TK_WHILE,
    TK_BREAK,
    TK_FOR,
    TK_DO,
    TK_NULL,
    TK_FOREACH,
    TK_IN,
    TK_NEWSLOT,
    TK_LOCAL,
    TK_CLONE,
    TK_FUNCTION,
    TK_RETURN,
    TK_TYPEOF,
    TK_PLUSEQ,
    TK_MINUSEQ,
    TK_MULEQ,
    TK_DIVEQ,
    TK_MODEQ,
    TK_CONTINUE,
    TK_YIELD,
    TK_TRY,
    TK_CATCH,
    TK_THROW,
    TK_SHIFTL,
    TK_SHIFTR,
    TK_USHIFTR,
    TK_RESUME,
    TK_DOUBLE_COLON,
    TK_CASE,
    TK_DEFAULT,
    TK_THIS,
    TK_PLUSPLUS,
    TK_MINUSMINUS,
    TK_PARENT,
    TK_CLASS,
    TK_EXTENDS,
    TK_CONSTRUCTOR,
    TK_INSTANCEOF,
    TK_VARPARAMS,
    TK_VARGC,
    TK_VARGV,
    TK_TRUE,
    TK_FALSE,
    TK_ATTR_OPEN,
    TK_ATTR_CLOSE,
    TK_STATIC,
    TK_ENUM,
    TK_CONST,
};

// A compile error; the position is 1-based.
struct SQCompileError {
    std::u16string message;
    SQInteger line;
    SQInteger column;
};

class SQLexer {
public:
    explicit SQLexer(std::u16string source);

    // Reads the next token into token() and its value fields; throws SQCompileError.
    SQInteger Lex();

    SQInteger token() const { return token_; }
    // The token before the current one.
    SQInteger prevtoken() const { return prevtoken_; }
    // True when a line break separates the current token from the previous one.
    bool newline_before() const { return newline_before_; }
    // Where the current token starts.
    SQInteger line() const { return tokline_; }
    SQInteger column() const { return tokcol_; }
    // The line on which the previous token ended.
    SQInteger prevline() const { return prevline_; }
    // The line the reader is on (after the current token).
    SQInteger curline() const { return line_; }

    const std::u16string& svalue() const { return svalue_; }
    SQInteger nvalue() const { return nvalue_; }
    SQFloat fvalue() const { return fvalue_; }

    [[noreturn]] void Error(const std::u16string& msg) const;
    [[noreturn]] void ErrorHere(const std::u16string& msg) const;

    // The text of a token, for messages.
    static std::u16string TokenText(SQInteger tok);

private:
    SQChar Cur() const { return pos_ < src_.size() ? src_[pos_] : 0; }
    SQChar Peek() const { return pos_ + 1 < src_.size() ? src_[pos_ + 1] : 0; }
    bool AtEnd() const { return pos_ >= src_.size(); }
    void Next();
    SQInteger ReadString(SQChar delim, bool verbatim);
    SQInteger ReadNumber();
    SQInteger ReadIdentifier();
    void SkipBlockComment();

    std::u16string src_;
    size_t pos_ = 0;
    SQInteger line_ = 1, col_ = 1;
    SQInteger tokline_ = 1, tokcol_ = 1, prevline_ = 1;
    SQInteger token_ = TK_EOS, prevtoken_ = TK_EOS;
    bool newline_before_ = false;
    std::u16string svalue_;
    SQInteger nvalue_ = 0;
    SQFloat fvalue_ = 0;
};
