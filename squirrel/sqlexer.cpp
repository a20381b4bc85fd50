// The tokenizer: identifiers and keywords, numbers, strings with the 2.2 escapes, verbatim
// strings, character constants, operators and the two comment forms.
#include "squirrel/sqlexer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Keyword {
    const char* text;
    SQInteger token;
};

const Keyword kKeywords[] = {
    {"while", TK_WHILE},
    {"do", TK_DO},
    {"if", TK_IF},
    {"else", TK_ELSE},
    {"break", TK_BREAK},
    {"continue", TK_CONTINUE},
    {"return", TK_RETURN},
    {"null", TK_NULL},
    {"function", TK_FUNCTION},
    {"local", TK_LOCAL},
    {"for", TK_FOR},
    {"foreach", TK_FOREACH},
    {"in", TK_IN},
    {"typeof", TK_TYPEOF},
    {"delegate", TK_DELEGATE},
    {"delete", TK_DELETE},
    {"try", TK_TRY},
    {"catch", TK_CATCH},
    {"throw", TK_THROW},
    {"clone", TK_CLONE},
    {"yield", TK_YIELD},
    {"resume", TK_RESUME},
    {"switch", TK_SWITCH},
    {"case", TK_CASE},
    {"default", TK_DEFAULT},
    {"this", TK_THIS},
    {"parent", TK_PARENT},
    {"class", TK_CLASS},
    {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF},
    {"vargc", TK_VARGC},
    {"vargv", TK_VARGV},
    {"true", TK_TRUE},
    {"false", TK_FALSE},
    {"static", TK_STATIC},
    {"enum", TK_ENUM},
    {"const", TK_CONST},
};

std::u16string Widen(const char* s) {
    std::u16string r;
    while (*s) r.push_back((unsigned char)*s++);
    return r;
}

bool IsDigit(SQChar c) {
    return c >= '0' && c <= '9';
}
bool IsHex(SQChar c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsOctal(SQChar c) {
    return c >= '0' && c <= '7';
}
bool IsIdStart(SQChar c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsIdChar(SQChar c) {
    return IsIdStart(c) || IsDigit(c);
}
SQInteger HexValue(SQChar c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

SQLexer::SQLexer(std::u16string source) : src_(std::move(source)) {}

void SQLexer::Error(const std::u16string& msg) const {
    throw SQCompileError{msg, tokline_, tokcol_};
}

void SQLexer::ErrorHere(const std::u16string& msg) const {
    throw SQCompileError{msg, line_, col_};
}

std::u16string SQLexer::TokenText(SQInteger tok) {
    switch (tok) {
        case TK_EOS: return u"end of script";
        case TK_IDENTIFIER: return u"identifier";
        case TK_STRING_LITERAL: return u"string literal";
        case TK_INTEGER: return u"integer";
        case TK_FLOAT: return u"float";
        case TK_EQ: return u"==";
        case TK_NE: return u"!=";
        case TK_LE: return u"<=";
        case TK_GE: return u">=";
        case TK_AND: return u"&&";
        case TK_OR: return u"||";
        case TK_NEWSLOT: return u"<-";
        case TK_PLUSEQ: return u"+=";
        case TK_MINUSEQ: return u"-=";
        case TK_MULEQ: return u"*=";
        case TK_DIVEQ: return u"/=";
        case TK_MODEQ: return u"%=";
        case TK_SHIFTL: return u"<<";
        case TK_SHIFTR: return u">>";
        case TK_USHIFTR: return u">>>";
        case TK_DOUBLE_COLON: return u"::";
        case TK_PLUSPLUS: return u"++";
        case TK_MINUSMINUS: return u"--";
        case TK_VARPARAMS: return u"...";
        case TK_ATTR_OPEN: return u"</";
        case TK_ATTR_CLOSE: return u"/>";
        default: break;
    }
    for (const Keyword& k : kKeywords)
        if (k.token == tok) return Widen(k.text);
    if (tok > 0 && tok < 256) return std::u16string(1, (SQChar)tok);
    return u"?";
}

void SQLexer::Next() {
    if (AtEnd()) return;
    if (src_[pos_] == '\n') {
        line_++;
        col_ = 1;
    } else {
        col_++;
    }
    pos_++;
}

void SQLexer::SkipBlockComment() {
    // At the '*' of "/*".
    Next();
    for (;;) {
        if (AtEnd()) ErrorHere(u"missing \"*/\" in comment");
        if (Cur() == '*' && Peek() == '/') {
            Next();
            Next();
            return;
        }
        Next();
    }
}

SQInteger SQLexer::Lex() {
    prevtoken_ = token_;
    prevline_ = line_;
    newline_before_ = false;
    svalue_.clear();
    for (;;) {
        tokline_ = line_;
        tokcol_ = col_;
        if (AtEnd()) return token_ = TK_EOS;
        SQChar c = Cur();
        switch (c) {
            case '\t':
            case '\r':
            case ' ': Next(); continue;
            case '\n':
                newline_before_ = true;
                Next();
                continue;
            case '/':
                Next();
                if (Cur() == '*') {
                    SkipBlockComment();
                    continue;
                }
                if (Cur() == '/') {
                    while (!AtEnd() && Cur() != '\n') Next();
                    continue;
                }
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_DIVEQ;
                }
                if (Cur() == '>') {
                    Next();
                    return token_ = TK_ATTR_CLOSE;
                }
                return token_ = '/';
            case '=':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_EQ;
                }
                return token_ = '=';
            case '<':
                Next();
                switch (Cur()) {
                    case '=': Next(); return token_ = TK_LE;
                    case '-': Next(); return token_ = TK_NEWSLOT;
                    case '<': Next(); return token_ = TK_SHIFTL;
                    case '/': Next(); return token_ = TK_ATTR_OPEN;
                    default: return token_ = '<';
                }
            case '>':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_GE;
                }
                if (Cur() == '>') {
                    Next();
                    if (Cur() == '>') {
                        Next();
                        return token_ = TK_USHIFTR;
                    }
                    return token_ = TK_SHIFTR;
                }
                return token_ = '>';
            case '!':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_NE;
                }
                return token_ = '!';
            case '@':
                Next();
                if (Cur() != '"') Error(u"string expected");
                return token_ = ReadString('"', true);
            case '"':
            case '\'': return token_ = ReadString(c, false);
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case ';':
            case ',':
            case '?':
            case '^':
            case '~': Next(); return token_ = c;
            case '.':
                Next();
                if (Cur() != '.') return token_ = '.';
                Next();
                if (Cur() != '.') Error(u"invalid token '..'");
                Next();
                return token_ = TK_VARPARAMS;
            case '&':
                Next();
                if (Cur() == '&') {
                    Next();
                    return token_ = TK_AND;
                }
                return token_ = '&';
            case '|':
                Next();
                if (Cur() == '|') {
                    Next();
                    return token_ = TK_OR;
                }
                return token_ = '|';
            case ':':
                Next();
                if (Cur() == ':') {
                    Next();
                    return token_ = TK_DOUBLE_COLON;
                }
                return token_ = ':';
            case '*':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_MULEQ;
                }
                return token_ = '*';
            case '%':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_MODEQ;
                }
                return token_ = '%';
            case '-':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_MINUSEQ;
                }
                if (Cur() == '-') {
                    Next();
                    return token_ = TK_MINUSMINUS;
                }
                return token_ = '-';
            case '+':
                Next();
                if (Cur() == '=') {
                    Next();
                    return token_ = TK_PLUSEQ;
                }
                if (Cur() == '+') {
                    Next();
                    return token_ = TK_PLUSPLUS;
                }
                return token_ = '+';
            default:
                if (IsDigit(c)) return token_ = ReadNumber();
                if (IsIdStart(c)) return token_ = ReadIdentifier();
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) Error(u"unexpected character(control)");
                // Any other character is a token of its own; the parser refuses it.
                Next();
                return token_ = c;
        }
    }
}

SQInteger SQLexer::ReadIdentifier() {
    while (IsIdChar(Cur())) {
        svalue_.push_back(Cur());
        Next();
    }
    for (const Keyword& k : kKeywords) {
        size_t n = strlen(k.text);
        if (n != svalue_.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n && same; i++) same = svalue_[i] == (unsigned char)k.text[i];
        if (same) return k.token;
    }
    return TK_IDENTIFIER;
}

// 0x hexadecimal (no digits reads as 0), 0 followed by octal digits, decimal integers wrapping
// to 32 bits, and floats: an exponent needs a decimal point before it.
SQInteger SQLexer::ReadNumber() {
    SQChar first = Cur();
    Next();
    if (first == '0' && (Cur() == 'x' || Cur() == 'X')) {
        Next();
        uint32_t v = 0;
        int digits = 0;
        while (IsHex(Cur())) {
            v = (v << 4) | (uint32_t)HexValue(Cur());
            digits++;
            Next();
        }
        if (digits > 8) Error(u"too many digits for an Hex number");
        nvalue_ = (SQInteger)v;
        return TK_INTEGER;
    }
    if (first == '0' && IsOctal(Cur())) {
        uint32_t v = 0;
        while (IsOctal(Cur())) {
            v = v * 8u + (uint32_t)(Cur() - '0');
            Next();
        }
        if (IsDigit(Cur())) Error(u"invalid octal number");
        nvalue_ = (SQInteger)v;
        return TK_INTEGER;
    }
    enum { kInt, kFloat, kScientific } type = kInt;
    std::string text(1, (char)first);
    while (Cur() == '.' || IsDigit(Cur()) || Cur() == 'e' || Cur() == 'E') {
        if (Cur() == '.') type = kFloat;
        if (Cur() == 'e' || Cur() == 'E') {
            if (type != kFloat) Error(u"invalid numeric format");
            type = kScientific;
            text.push_back('e');
            Next();
            if (Cur() == '+' || Cur() == '-') {
                text.push_back((char)Cur());
                Next();
            }
            if (!IsDigit(Cur())) ErrorHere(u"exponent expected");
        }
        text.push_back((char)Cur());
        Next();
    }
    if (type != kInt) {
        // Like strtod, the longest valid prefix counts ("1.5.2" is 1.5).
        fvalue_ = (SQFloat)strtod(text.c_str(), nullptr);
        return TK_FLOAT;
    }
    // Decimal constants wrap to 32 bits like hexadecimal ones, so -2147483648 is INT_MIN.
    uint32_t v = 0;
    for (char ch : text) v = v * 10u + (uint32_t)(ch - '0');
    nvalue_ = (SQInteger)v;
    return TK_INTEGER;
}

SQInteger SQLexer::ReadString(SQChar delim, bool verbatim) {
    Next();  // the opening quote
    for (;;) {
        if (AtEnd()) Error(u"unfinished string");
        SQChar c = Cur();
        if (c == delim) {
            Next();
            if (verbatim && Cur() == delim) {  // "" is one quote in a verbatim string
                svalue_.push_back(delim);
                Next();
                continue;
            }
            break;
        }
        if (c == '\n' && !verbatim) ErrorHere(u"newline in a constant");
        if (c == '\\' && !verbatim) {
            Next();
            SQChar e = Cur();
            switch (e) {
                case 't':
                    svalue_.push_back('\t');
                    Next();
                    break;
                case 'a':
                    svalue_.push_back('\a');
                    Next();
                    break;
                case 'b':
                    svalue_.push_back('\b');
                    Next();
                    break;
                case 'n':
                    svalue_.push_back('\n');
                    Next();
                    break;
                case 'r':
                    svalue_.push_back('\r');
                    Next();
                    break;
                case 'v':
                    svalue_.push_back('\v');
                    Next();
                    break;
                case 'f':
                    svalue_.push_back('\f');
                    Next();
                    break;
                case '0':
                    svalue_.push_back(0);
                    Next();
                    break;
                case '\\':
                    svalue_.push_back('\\');
                    Next();
                    break;
                case '"':
                    svalue_.push_back('"');
                    Next();
                    break;
                case '\'':
                    svalue_.push_back('\'');
                    Next();
                    break;
                case 'x': {
                    Next();
                    if (!IsHex(Cur())) ErrorHere(u"hexadecimal number expected");
                    uint32_t v = 0;
                    for (int n = 0; n < 4 && IsHex(Cur()); n++) {
                        v = (v << 4) | (uint32_t)HexValue(Cur());
                        Next();
                    }
                    svalue_.push_back((SQChar)v);
                    break;
                }
                default: ErrorHere(u"unrecognised escape character");
            }
            continue;
        }
        svalue_.push_back(c);
        Next();
    }
    if (delim == '\'') {
        if (svalue_.empty()) Error(u"empty constant");
        if (svalue_.size() > 1) Error(u"constant too long");
        nvalue_ = (SQInteger)svalue_[0];
        return TK_INTEGER;
    }
    return TK_STRING_LITERAL;
}
