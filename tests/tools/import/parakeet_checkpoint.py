#!/usr/bin/python3
"""Writes small Parakeet TDT checkpoints in the public .nemo layout, and reference outputs.

The checkpoint is what NeMo would save: a tar of model_config.yaml, model_weights.ckpt (torch.save
of an OrderedDict of tensors with the release's tensor names) and a SentencePiece tokenizer whose
protobuf is written here by hand. The reference outputs come from a forward pass written here in
PyTorch from the published architecture, independently of the C++ model builders.

  parakeet_checkpoint.py model OUT.nemo [--preset small|engine|full] [--gzip] [--reference DIR]
  parakeet_checkpoint.py defects DIR      one broken .nemo per defect, named after it
  parakeet_checkpoint.py readers DIR      tiny checkpoints for the reader tests
"""
import argparse
import io
import json
import math
import os
import struct
import sys
import tarfile
import zipfile
from collections import OrderedDict

import numpy as np
import torch
import torch.nn.functional as F
import yaml

PRESETS = {
    # 2 layers of width 64: the reference comparison.
    "small": dict(width=64, layers=2, heads=4, ff=256, channels=16, mels=128, vocab=32,
                  pred=48, joint=40, kernel=9, durations=5),
    # The engine's interface (width 1024, 8192 tokens, prediction 640) around one thin layer.
    "engine": dict(width=1024, layers=1, heads=8, ff=256, channels=8, mels=128, vocab=8192,
                   pred=640, joint=32, kernel=9, durations=5),
    # The 0.6B release's shapes.
    "full": dict(width=1024, layers=24, heads=8, ff=4096, channels=256, mels=128, vocab=8192,
                 pred=640, joint=640, kernel=9, durations=5),
}
SAMPLE_RATE, N_FFT, WINDOW, HOP = 16000, 512, 400, 160


def halved(n):
    return (n - 1) // 2 + 1


# --- the tokenizer: a SentencePiece ModelProto written field by field -------------------------

def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, wire, payload):
    key = varint(number << 3 | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + payload


def pieces_of(vocab):
    pieces = ["<unk>"] + [("\u2581" if i % 3 == 0 else "") + "p%d" % i for i in range(1, vocab)]
    return pieces


def sentencepiece_model(pieces):
    out = bytearray()
    for i, piece in enumerate(pieces):
        message = (field(1, 2, piece.encode()) + field(2, 5, struct.pack("<f", -float(i))) +
                   field(3, 0, varint(2 if i == 0 else 1)))
        out += field(1, 2, message)
    # A trainer_spec (field 2) the reader must pass over.
    out += field(2, 2, field(1, 2, b"corpus.txt") + field(3, 0, varint(len(pieces))))
    return bytes(out)


# --- the weights --------------------------------------------------------------------------------

def slaney_filterbank(mels, n_fft, sample_rate):
    """Triangular filters on the Slaney mel scale, each of unit area (librosa's defaults)."""
    linear_step, log_start_hz = 200.0 / 3, 1000.0
    log_start_mel, log_step = log_start_hz / linear_step, math.log(6.4) / 27.0

    def to_mel(hz):
        return hz / linear_step if hz < log_start_hz else log_start_mel + math.log(hz / log_start_hz) / log_step

    def to_hz(mel):
        return mel * linear_step if mel < log_start_mel else log_start_hz * math.exp(log_step * (mel - log_start_mel))

    top = to_mel(sample_rate / 2)
    edges = [to_hz(top * i / (mels + 1)) for i in range(mels + 2)]
    freqs = np.arange(n_fft // 2 + 1) * sample_rate / n_fft
    bank = np.zeros((mels, n_fft // 2 + 1))
    for m in range(mels):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        rise = (freqs - lo) / (mid - lo)
        fall = (hi - freqs) / (hi - mid)
        bank[m] = np.maximum(0, np.minimum(rise, fall)) * 2.0 / (hi - lo)
    return torch.tensor(bank, dtype=torch.float32)


def state_dict(p, seed):
    g = torch.Generator().manual_seed(seed)

    def uniform(*shape, scale=None, centre=0.0):
        fan_in = shape[1] * (shape[2] if len(shape) > 2 else 1) * (shape[3] if len(shape) > 3 else 1) if len(shape) > 1 else shape[0]
        scale = 1.0 / math.sqrt(fan_in) if scale is None else scale
        return centre + (torch.rand(*shape, generator=g) * 2 - 1) * scale

    d, c, ff, h, k = p["width"], p["channels"], p["ff"], p["heads"], p["kernel"]
    sd = OrderedDict()
    sd["preprocessor.featurizer.window"] = torch.hann_window(WINDOW, periodic=False)
    sd["preprocessor.featurizer.fb"] = slaney_filterbank(p["mels"], N_FFT, SAMPLE_RATE)[None]

    def linear(name, out, inp, bias=True):
        sd[name + ".weight"] = uniform(out, inp)
        if bias:
            sd[name + ".bias"] = uniform(out, scale=0.1)

    def norm(name, size):
        sd[name + ".weight"] = uniform(size, scale=0.1, centre=1.0)
        sd[name + ".bias"] = uniform(size, scale=0.1)

    pre = "encoder.pre_encode."
    sd[pre + "conv.0.weight"], sd[pre + "conv.0.bias"] = uniform(c, 1, 3, 3), uniform(c, scale=0.1)
    for dw, pw in ((2, 3), (5, 6)):
        sd[pre + "conv.%d.weight" % dw], sd[pre + "conv.%d.bias" % dw] = uniform(c, 1, 3, 3), uniform(c, scale=0.1)
        sd[pre + "conv.%d.weight" % pw], sd[pre + "conv.%d.bias" % pw] = uniform(c, c, 1, 1), uniform(c, scale=0.1)
    linear(pre + "out", d, c * halved(halved(halved(p["mels"]))))
    for i in range(p["layers"]):
        n = "encoder.layers.%d." % i
        norm(n + "norm_feed_forward1", d)
        linear(n + "feed_forward1.linear1", ff, d)
        linear(n + "feed_forward1.linear2", d, ff)
        norm(n + "norm_conv", d)
        sd[n + "conv.pointwise_conv1.weight"], sd[n + "conv.pointwise_conv1.bias"] = uniform(2 * d, d, 1), uniform(2 * d, scale=0.1)
        sd[n + "conv.depthwise_conv.weight"], sd[n + "conv.depthwise_conv.bias"] = uniform(d, 1, k), uniform(d, scale=0.1)
        sd[n + "conv.batch_norm.weight"] = uniform(d, scale=0.2, centre=1.0)
        sd[n + "conv.batch_norm.bias"] = uniform(d, scale=0.1)
        sd[n + "conv.batch_norm.running_mean"] = uniform(d, scale=0.2)
        sd[n + "conv.batch_norm.running_var"] = uniform(d, scale=0.4, centre=1.0)
        sd[n + "conv.batch_norm.num_batches_tracked"] = torch.tensor(1000, dtype=torch.int64)
        sd[n + "conv.pointwise_conv2.weight"], sd[n + "conv.pointwise_conv2.bias"] = uniform(d, d, 1), uniform(d, scale=0.1)
        norm(n + "norm_self_att", d)
        for part in "qkv":
            linear(n + "self_attn.linear_" + part, d, d)
        linear(n + "self_attn.linear_out", d, d)
        linear(n + "self_attn.linear_pos", d, d, bias=False)
        sd[n + "self_attn.pos_bias_u"] = uniform(h, d // h, scale=0.2)
        sd[n + "self_attn.pos_bias_v"] = uniform(h, d // h, scale=0.2)
        norm(n + "norm_feed_forward2", d)
        linear(n + "feed_forward2.linear1", ff, d)
        linear(n + "feed_forward2.linear2", d, ff)
        norm(n + "norm_out", d)
    v, pr, j = p["vocab"], p["pred"], p["joint"]
    embed = uniform(v + 1, pr, scale=1.0)
    embed[v] = 0  # the blank is the padding row
    sd["decoder.prediction.embed.weight"] = embed
    for layer in range(2):
        sd["decoder.prediction.dec_rnn.lstm.weight_ih_l%d" % layer] = uniform(4 * pr, pr)
        sd["decoder.prediction.dec_rnn.lstm.weight_hh_l%d" % layer] = uniform(4 * pr, pr)
        sd["decoder.prediction.dec_rnn.lstm.bias_ih_l%d" % layer] = uniform(4 * pr, scale=0.1)
        sd["decoder.prediction.dec_rnn.lstm.bias_hh_l%d" % layer] = uniform(4 * pr, scale=0.1)
    linear("joint.pred", j, pr)
    # Stored transposed, so that the reader has to follow strides.
    sd["joint.enc.weight"] = uniform(d, j).t()
    sd["joint.enc.bias"] = uniform(j, scale=0.1)
    linear("joint.joint_net.2", v + 1 + p["durations"], j)
    # One tensor that starts inside a larger storage.
    base = "encoder.layers.0.norm_out.bias"
    sd[base] = torch.cat([torch.zeros(5), sd[base]])[5:]
    return sd


def config(p, pieces):
    return {
        "sample_rate": SAMPLE_RATE,
        "model_defaults": {"enc_hidden": p["width"], "pred_hidden": p["pred"],
                           "joint_hidden": p["joint"], "tdt_durations": list(range(p["durations"]))},
        "labels": pieces[:8],
        "preprocessor": {"_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
                         "sample_rate": SAMPLE_RATE, "normalize": "per_feature",
                         "window_size": 0.025, "window_stride": 0.01, "window": "hann",
                         "features": p["mels"], "n_fft": N_FFT, "log": True, "dither": 1.0e-05,
                         "pad_to": 0, "pad_value": 0.0},
        "encoder": {"feat_in": p["mels"], "n_layers": p["layers"], "d_model": p["width"],
                    "subsampling": "dw_striding", "subsampling_factor": 8,
                    "subsampling_conv_channels": p["channels"], "ff_expansion_factor": 4,
                    "self_attention_model": "rel_pos", "n_heads": p["heads"],
                    "xscaling": True, "conv_kernel_size": p["kernel"], "pos_emb_max_len": 5000},
        "decoder": {"vocab_size": p["vocab"], "prednet": {"pred_hidden": p["pred"], "pred_rnn_layers": 2}},
        "joint": {"num_classes": p["vocab"], "jointnet": {"joint_hidden": p["joint"], "activation": "relu"}},
    }


def checkpoint_bytes(sd):
    buffer = io.BytesIO()
    sd._metadata = OrderedDict([("", {"version": 1})])
    torch.save(sd, buffer)
    return buffer.getvalue()


def write_nemo(path, p, sd, ckpt=None, config_text=None, tokenizer=True, compress=False):
    pieces = pieces_of(p["vocab"])
    members = [("./model_config.yaml", (config_text or yaml.safe_dump(config(p, pieces), allow_unicode=True)).encode()),
               ("./model_weights.ckpt", ckpt if ckpt is not None else checkpoint_bytes(sd))]
    if tokenizer:
        members.append(("./2b3e_tokenizer.model", sentencepiece_model(pieces)))
        members.append(("./9c0a_vocab.txt", "\n".join(pieces).encode()))
    with tarfile.open(path, "w:gz" if compress else "w") as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


# --- the reference forward pass (NeMo's FastConformer TDT, written from its description) -------

def preprocess(sd, audio, length):
    x = torch.tensor(audio, dtype=torch.float64)[None]
    x = torch.cat([x[:, :1], x[:, 1:] - 0.97 * x[:, :-1]], dim=1)
    window = sd["preprocessor.featurizer.window"].double()
    spectrum = torch.stft(x, n_fft=N_FFT, hop_length=HOP, win_length=WINDOW, window=window,
                          center=True, pad_mode="constant", return_complex=True)
    power = spectrum.abs() ** 2
    mel = torch.log(sd["preprocessor.featurizer.fb"][0].double() @ power[0] + 2.0 ** -24)
    frames = length // HOP + 1
    valid = mel[:, :frames]
    mean = valid.mean(dim=1, keepdim=True)
    std = torch.sqrt(((valid - mean) ** 2).sum(dim=1, keepdim=True) / (frames - 1)) + 1e-5
    out = (mel - mean) / std
    out[:, frames:] = 0
    return out[None], frames


def relative_positions(t, d):
    positions = torch.arange(t - 1, -t, -1, dtype=torch.float64)[:, None]
    div = torch.exp(torch.arange(0, d, 2, dtype=torch.float64) * -(math.log(10000.0) / d))
    pe = torch.zeros(2 * t - 1, d, dtype=torch.float64)
    pe[:, 0::2] = torch.sin(positions * div)
    pe[:, 1::2] = torch.cos(positions * div)
    return pe


def rel_shift(x):
    h, t, p = x.shape
    x = F.pad(x, (1, 0)).view(h, p + 1, t)
    return x[:, 1:].reshape(h, t, p)


def encoder(sd, p, mel, mel_length):
    w = {k: v.double() for k, v in sd.items() if k.startswith("encoder.")}
    pre = "encoder.pre_encode."
    c, d, h = p["channels"], p["width"], p["heads"]
    x = mel.transpose(1, 2)[:, None]
    x = F.relu(F.conv2d(x, w[pre + "conv.0.weight"], w[pre + "conv.0.bias"], stride=2, padding=1))
    for dw, pw in ((2, 3), (5, 6)):
        x = F.conv2d(x, w[pre + "conv.%d.weight" % dw], w[pre + "conv.%d.bias" % dw], stride=2, padding=1, groups=c)
        x = F.relu(F.conv2d(x, w[pre + "conv.%d.weight" % pw], w[pre + "conv.%d.bias" % pw]))
    _, _, t, _ = x.shape
    x = F.linear(x.transpose(1, 2).reshape(t, -1), w[pre + "out.weight"], w[pre + "out.bias"])
    length = halved(halved(halved(mel_length)))
    x = x * math.sqrt(d)  # xscaling
    pe = relative_positions(t, d)
    pad = torch.arange(t) >= length
    att_mask = pad[None, :] | pad[:, None]

    def ln(v, name):
        return F.layer_norm(v, (d,), w[name + ".weight"], w[name + ".bias"], eps=1e-5)

    def ff(v, name):
        return F.linear(F.silu(F.linear(v, w[name + ".linear1.weight"], w[name + ".linear1.bias"])),
                        w[name + ".linear2.weight"], w[name + ".linear2.bias"])

    def attention(v, n):
        dk = d // h
        q, k, val = (F.linear(v, w[n + "linear_%s.weight" % s], w[n + "linear_%s.bias" % s]).view(t, h, dk) for s in "qkv")
        pos = F.linear(pe, w[n + "linear_pos.weight"]).view(2 * t - 1, h, dk)
        ac = torch.einsum("thd,shd->hts", q + w[n + "pos_bias_u"], k)
        bd = rel_shift(torch.einsum("thd,phd->htp", q + w[n + "pos_bias_v"], pos))[:, :, :t]
        scores = ((ac + bd) / math.sqrt(dk)).masked_fill(att_mask, -10000.0)
        attn = torch.softmax(scores, dim=-1).masked_fill(att_mask, 0.0)
        out = torch.einsum("hts,shd->thd", attn, val).reshape(t, d)
        return F.linear(out, w[n + "linear_out.weight"], w[n + "linear_out.bias"])

    def convolution(v, n):
        y = F.conv1d(v.t()[None], w[n + "pointwise_conv1.weight"], w[n + "pointwise_conv1.bias"])
        y = F.glu(y, dim=1).masked_fill(pad[None, None, :], 0.0)
        y = F.conv1d(y, w[n + "depthwise_conv.weight"], w[n + "depthwise_conv.bias"], padding=(p["kernel"] - 1) // 2, groups=d)
        y = F.batch_norm(y, w[n + "batch_norm.running_mean"], w[n + "batch_norm.running_var"],
                         w[n + "batch_norm.weight"], w[n + "batch_norm.bias"], training=False, eps=1e-5)
        y = F.conv1d(F.silu(y), w[n + "pointwise_conv2.weight"], w[n + "pointwise_conv2.bias"])
        return y[0].t()

    for i in range(p["layers"]):
        n = "encoder.layers.%d." % i
        residual = x + 0.5 * ff(ln(x, n + "norm_feed_forward1"), n + "feed_forward1")
        residual = residual + attention(ln(residual, n + "norm_self_att"), n + "self_attn.")
        residual = residual + convolution(ln(residual, n + "norm_conv"), n + "conv.")
        residual = residual + 0.5 * ff(ln(residual, n + "norm_feed_forward2"), n + "feed_forward2")
        x = ln(residual, n + "norm_out")
    return x.t()[None], length


def prediction_steps(sd, p, tokens):
    lstm = torch.nn.LSTM(p["pred"], p["pred"], num_layers=2).double()
    lstm.load_state_dict({k[len("decoder.prediction.dec_rnn.lstm."):]: v.double() for k, v in sd.items()
                          if k.startswith("decoder.prediction.dec_rnn.lstm.")})
    state = (torch.zeros(2, 1, p["pred"], dtype=torch.float64),) * 2
    steps = []
    with torch.no_grad():
        for token in tokens:
            x = sd["decoder.prediction.embed.weight"][token].double()[None, None]
            out, state = lstm(x, state)
            steps.append((out[0, 0], state[0][:, 0], state[1][:, 0]))
    return steps


def joint(sd, encoder_frame, prediction):
    f = F.linear(encoder_frame, sd["joint.enc.weight"].double(), sd["joint.enc.bias"].double())
    g = F.linear(prediction, sd["joint.pred.weight"].double(), sd["joint.pred.bias"].double())
    return F.linear(F.relu(f + g), sd["joint.joint_net.2.weight"].double(), sd["joint.joint_net.2.bias"].double())


def test_audio(samples, valid):
    rng = np.random.default_rng(5)
    t = np.arange(samples) / SAMPLE_RATE
    audio = (0.3 * np.sin(2 * np.pi * 220 * t) * np.sin(2 * np.pi * 0.7 * t) +
             0.2 * np.sin(2 * np.pi * 1250 * t + 3 * np.sin(2 * np.pi * 3 * t)) +
             0.05 * rng.standard_normal(samples))
    audio[valid:] = 0
    return audio.astype(np.float32)


def write_reference(folder, sd, p):
    os.makedirs(folder, exist_ok=True)
    manifest = {}

    def save(name, tensor):
        array = np.ascontiguousarray(np.asarray(tensor, dtype=np.float32))
        array.astype("<f4").tofile(os.path.join(folder, name + ".f32"))
        manifest[name] = list(array.shape)

    samples, valid = 240000, 200000
    audio = test_audio(samples, valid)
    save("audio", audio[None])
    mel, mel_length = preprocess(sd, audio.astype(np.float64), valid)
    save("mel", mel)
    with torch.no_grad():
        encoded, length = encoder(sd, p, mel, mel_length)
    save("encoder", encoded)
    blank = p["vocab"]
    tokens = [blank, 3, p["vocab"] - 1]
    steps = prediction_steps(sd, p, tokens)
    for i, (out, h, c) in enumerate(steps):
        save("decoder_%d" % i, out)
        save("h_%d" % i, h)
        save("c_%d" % i, c)
    frames = [0, 7, length - 1]
    for f in frames:
        for i, (out, _, _) in enumerate(steps):
            save("joint_%d_%d" % (f, i), joint(sd, encoded[0, :, f], out))
    manifest.update({"audio_length": valid, "mel_length": mel_length, "encoder_length": length,
                     "tokens": tokens, "frames": frames, "vocabulary": p["vocab"]})
    with open(os.path.join(folder, "manifest.json"), "w") as out:
        json.dump(manifest, out)


# --- broken checkpoints ---------------------------------------------------------------------------

def rezip(ckpt, change):
    """The torch.save archive with its members passed through change(name, data, info)."""
    source = zipfile.ZipFile(io.BytesIO(ckpt))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            result = change(info.filename, source.read(info.filename))
            if result is None:
                continue
            data, compression = result if isinstance(result, tuple) else (result, zipfile.ZIP_STORED)
            target.writestr(zipfile.ZipInfo(info.filename), data, compress_type=compression)
    return out.getvalue()


def write_defects(folder, p):
    os.makedirs(folder, exist_ok=True)
    sd = state_dict(p, 3)

    def variant(name, change):
        broken = OrderedDict((k, v) for k, v in sd.items())
        change(broken)
        write_nemo(os.path.join(folder, name + ".nemo"), p, broken)

    variant("missing_tensor", lambda s: s.pop("encoder.layers.1.conv.batch_norm.running_var"))
    variant("unexpected_tensor", lambda s: s.__setitem__("encoder.layers.0.extra.weight", torch.zeros(3)))
    variant("wrong_shape", lambda s: s.__setitem__("joint.pred.weight", s["joint.pred.weight"].t().contiguous()))
    variant("wrong_type", lambda s: s.__setitem__("encoder.pre_encode.out.bias", torch.zeros(p["width"], dtype=torch.int32)))
    ckpt = checkpoint_bytes(OrderedDict(sd))
    # A pickle that would run a shell command if it were executed.
    evil = b"\x80\x02cos\nsystem\nq\x00X\x05\x00\x00\x00touchq\x01\x85q\x02Rq\x03."
    write_nemo(os.path.join(folder, "refused_global.nemo"), p, sd,
               ckpt=rezip(ckpt, lambda n, d: evil if n.endswith("data.pkl") else d))
    write_nemo(os.path.join(folder, "short_storage.nemo"), p, sd,
               ckpt=rezip(ckpt, lambda n, d: d[: len(d) // 2] if n.endswith("/data/0") else d))
    write_nemo(os.path.join(folder, "compressed_member.nemo"), p, sd,
               ckpt=rezip(ckpt, lambda n, d: (d, zipfile.ZIP_DEFLATED) if n.endswith("data.pkl") else d))
    write_nemo(os.path.join(folder, "missing_storage.nemo"), p, sd,
               ckpt=rezip(ckpt, lambda n, d: None if n.endswith("/data/1") else d))
    write_nemo(os.path.join(folder, "no_tokenizer.nemo"), p, sd, tokenizer=False)
    wrong_model = yaml.safe_dump(dict(config(p, pieces_of(p["vocab"])), encoder=dict(
        config(p, [])["encoder"], self_attention_model="abs_pos")))
    write_nemo(os.path.join(folder, "unsupported_attention.nemo"), p, sd, config_text=wrong_model)
    whole = os.path.join(folder, "whole.nemo")
    write_nemo(whole, p, sd)
    with open(whole, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "truncated_archive.nemo"), "wb") as f:
        f.write(data[: len(data) * 2 // 3])
    os.remove(whole)


# --- reader fixtures ------------------------------------------------------------------------------

def write_reader_fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    values = torch.arange(6, dtype=torch.float32).reshape(2, 3) / 4 - 0.5
    sd = OrderedDict()
    sd["plain"] = values.clone()
    sd["half"] = values.half()
    sd["brain"] = values.bfloat16()
    sd["transposed"] = values.t()  # shape [3, 2], strides (1, 3)
    sd["offset"] = torch.cat([torch.full((4,), 9.0), values.flatten()])[4:].view(2, 3)
    sd["scalar"] = torch.tensor(7, dtype=torch.int64)
    with open(os.path.join(folder, "tensors.ckpt"), "wb") as f:
        f.write(checkpoint_bytes(sd))
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump({"values": values.flatten().tolist()}, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["model", "defects", "readers"])
    parser.add_argument("out")
    parser.add_argument("--preset", default="small", choices=sorted(PRESETS))
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("--reference")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    p = PRESETS[args.preset]
    torch.set_num_threads(1)
    if args.what == "defects":
        write_defects(args.out, p)
    elif args.what == "readers":
        write_reader_fixtures(args.out)
    else:
        sd = state_dict(p, args.seed)
        write_nemo(args.out, p, sd, compress=args.gzip)
        if args.reference:
            write_reference(args.reference, sd, p)


if __name__ == "__main__":
    sys.exit(main())
