#include "player/parametersets.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

bool announcedPictureSize(AVCodecID codecId, const QByteArray& annexB, int* width, int* height)
{
    AVCodecParserContext* parser = av_parser_init(codecId);
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool found = false;
    if (parser && context) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        QByteArray padded = annexB;
        padded.append(QByteArray(AV_INPUT_BUFFER_PADDING_SIZE, 0));
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, context, &out, &outSize, reinterpret_cast<const uint8_t*>(padded.constData()),
                         int(annexB.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        const int w = parser->width > 0 ? parser->width : context->width;
        const int h = parser->height > 0 ? parser->height : context->height;
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            *width = w;
            *height = h;
            found = true;
        }
    }
    avcodec_free_context(&context);
    if (parser)
        av_parser_close(parser);
    return found;
}
