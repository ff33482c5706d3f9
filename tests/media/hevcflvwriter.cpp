// Writes the video (HEVC, or H.264) and the AAC sound of a media file as
// FLV, HEVC under video codec id 10 (FFmpeg writes no HEVC FLV): the script
// tag "onMetaData" naming the video only, whatever sound follows (as
// cameras whose metadata does not name their sound send it), the decoder
// configuration records as sequence headers, then one tag per packet in the
// file's order, key frames marked.
//
//   brenvik_hevcflvwriter <input with HEVC in hvcC form or H.264 in avcC form, e.g. MP4> <output.flv>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

void put(std::string* out, unsigned value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(char(value >> (8 * i)));
}

void tag(std::string* out, int type, unsigned ms, const std::string& data)
{
    out->push_back(char(type));
    put(out, unsigned(data.size()), 3);
    put(out, ms & 0xffffff, 3);
    out->push_back(char(ms >> 24));
    put(out, 0, 3);
    *out += data;
    put(out, unsigned(11 + data.size()), 4);
}

void number(std::string* out, const char* key, double value)
{
    put(out, unsigned(std::strlen(key)), 2);
    *out += key;
    out->push_back(0);
    unsigned long long bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put(out, unsigned(bits >> 32), 4);
    put(out, unsigned(bits), 4);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input output.flv\n", argv[0]);
        return 2;
    }
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, argv[1], nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecID codec = index >= 0 ? in->streams[index]->codecpar->codec_id : AV_CODEC_ID_NONE;
    if ((codec != AV_CODEC_ID_HEVC && codec != AV_CODEC_ID_H264)
        || in->streams[index]->codecpar->extradata_size < (codec == AV_CODEC_ID_HEVC ? 23 : 7)
        || in->streams[index]->codecpar->extradata[0] != 1) {
        std::fprintf(stderr, "no HEVC or H.264 stream with a configuration record in %s\n", argv[1]);
        return 1;
    }
    const AVStream* stream = in->streams[index];
    const int flvCodec = codec == AV_CODEC_ID_HEVC ? 10 : 7;
    int audioIndex = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex >= 0 && (in->streams[audioIndex]->codecpar->codec_id != AV_CODEC_ID_AAC
                            || in->streams[audioIndex]->codecpar->extradata_size < 2))
        audioIndex = -1;
    std::string out("FLV\x01\x01", 5);
    put(&out, 9, 4);
    put(&out, 0, 4);

    std::string meta;
    meta.push_back(2);
    put(&meta, 10, 2);
    meta += "onMetaData";
    meta.push_back(8);
    put(&meta, 3, 4);
    number(&meta, "width", stream->codecpar->width);
    number(&meta, "height", stream->codecpar->height);
    number(&meta, "videocodecid", flvCodec);
    put(&meta, 9, 3);
    tag(&out, 18, 0, meta);

    std::string header(1, char(0x10 | flvCodec));
    header.append("\x00\x00\x00\x00", 4);
    header.append(reinterpret_cast<const char*>(stream->codecpar->extradata), size_t(stream->codecpar->extradata_size));
    tag(&out, 9, 0, header);
    if (audioIndex >= 0) {
        // AAC, 44 kHz class, 16 bits, stereo flags (FLV readers take the rest from the configuration).
        const AVCodecParameters* par = in->streams[audioIndex]->codecpar;
        std::string config("\xaf\x00", 2);
        config.append(reinterpret_cast<const char*>(par->extradata), size_t(par->extradata_size));
        tag(&out, 8, 0, config);
    }

    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == index) {
            const long long dts = av_rescale_q(packet->dts, stream->time_base, AVRational{1, 1000});
            const long long pts = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000});
            std::string data;
            data.push_back(char(((packet->flags & AV_PKT_FLAG_KEY) ? 0x10 : 0x20) | flvCodec));
            data.push_back(1);
            put(&data, unsigned(pts - dts) & 0xffffff, 3);
            data.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
            tag(&out, 9, unsigned(dts < 0 ? 0 : dts), data);
        } else if (packet->stream_index == audioIndex) {
            const AVStream* audio = in->streams[audioIndex];
            const long long dts = av_rescale_q(packet->dts, audio->time_base, AVRational{1, 1000});
            std::string data("\xaf\x01", 2);
            data.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
            tag(&out, 8, unsigned(dts < 0 ? 0 : dts), data);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);

    FILE* file = std::fopen(argv[2], "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fclose(file);
    return 0;
}
