<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>frmMerger</name>
    <message>
        <source>图片间隔：</source>
        <translation>Gap:</translation>
    </message>
    <message>
        <source>图片质量：</source>
        <translation>Quality:</translation>
    </message>
    <message>
        <source>横向拼接</source>
        <translation>Row</translation>
    </message>
    <message>
        <source>纵向拼接</source>
        <translation>Column</translation>
    </message>
    <message>
        <source>保存拼图</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>添加图片</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>单击图片开始打印</source>
        <translation>Click the picture to print it</translation>
    </message>
    <message>
        <source>删除图片</source>
        <translation>Delete picture</translation>
    </message>
    <message>
        <source>清空列表</source>
        <translation>Clear the list</translation>
    </message>
</context>
<context>
    <name>quiltora</name>
    <message>
        <source>BMP 行程编码超出图片范围（文件已损坏）</source>
        <translation>BMP run-length data goes beyond the picture (the file is damaged)</translation>
    </message>
    <message>
        <source>BMP 行程编码不完整（文件被截断）</source>
        <translation>BMP run-length data is incomplete (the file is cut short)</translation>
    </message>
    <message>
        <source>JPEG 含有超过 %1 个扫描段，解码代价过高</source>
        <translation>The JPEG has more than %1 scans, too costly to decode</translation>
    </message>
    <message>
        <source>JPEG 声明的尺寸远超其数据所能表示的范围</source>
        <translation>The JPEG declares a size far beyond what its data can hold</translation>
    </message>
    <message>
        <source>PNG 附加信息超过 %1 MiB，不像是普通图片</source>
        <translation>The PNG carries more than %1 MiB of extra data, unlike an ordinary picture</translation>
    </message>
    <message>
        <source>PNG 文件不完整（缺少结束块）</source>
        <translation>The PNG file is incomplete (its end chunk is missing)</translation>
    </message>
    <message>
        <source>PNG 数据块超出文件末尾（文件已损坏或不完整）</source>
        <translation>A PNG chunk runs past the end of the file (the file is damaged or incomplete)</translation>
    </message>
    <message>
        <source>BMP 文件头不完整</source>
        <translation>The BMP header is incomplete</translation>
    </message>
    <message>
        <source>BMP 像素数据不完整（文件被截断）</source>
        <translation>The BMP pixel data is incomplete (the file is cut short)</translation>
    </message>
    <message>
        <source>行程编码的 BMP 不能自上而下存储（文件已损坏）</source>
        <translation>A run-length encoded BMP cannot be stored top-down (the file is damaged)</translation>
    </message>
    <message>
        <source>BMP 声明的尺寸远超其数据所能表示的范围</source>
        <translation>The BMP declares a size far beyond what its data can hold</translation>
    </message>
    <message>
        <source>无法读取图片：%1</source>
        <translation>Cannot read the picture %1</translation>
    </message>
    <message>
        <source>无法读取图片：%1（%2）</source>
        <translation>Cannot read the picture %1 (%2)</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>图片尺寸为零</source>
        <translation>the picture has no pixels</translation>
    </message>
    <message>
        <source>图片像素过多，超过 %1 像素的上限</source>
        <translation>the picture has more than the limit of %1 pixels</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（第 %1 字节处的盒子头不完整）</source>
        <translation>the HEIF file is damaged (the box header at byte %1 is incomplete)</translation>
    </message>
    <message>
        <source>文件不完整（HEIF 数据在第 %1 字节处中断）</source>
        <translation>the file is incomplete (the HEIF data stops at byte %1)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（第 %1 字节处的盒子大小无效）</source>
        <translation>the HEIF file is damaged (the box at byte %1 has an invalid size)</translation>
    </message>
    <message>
        <source>文件不完整（HEIF 盒子“%1”超出文件末尾）</source>
        <translation>the file is incomplete (the HEIF box “%1” runs past the end of the file)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（盒子“%1”超出其所在的盒子）</source>
        <translation>the HEIF file is damaged (the box “%1” runs past the box that holds it)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（第 %1 字节处的盒子类型无效）</source>
        <translation>the HEIF file is damaged (the box at byte %1 has an invalid type)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（顶层盒子超过 %1 个）</source>
        <translation>the HEIF file is damaged (more than %1 top-level boxes)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（文件不以“ftyp”盒子开头）</source>
        <translation>the HEIF file is damaged (it does not start with an “ftyp” box)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（有多个“meta”盒子）</source>
        <translation>the HEIF file is damaged (more than one “meta” box)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（“meta”盒子过短）</source>
        <translation>the HEIF file is damaged (the “meta” box is too short)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（“meta”盒子中的盒子超过 %1 个）</source>
        <translation>the HEIF file is damaged (more than %1 boxes in the “meta” box)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（没有“meta”盒子）</source>
        <translation>the HEIF file is damaged (no “meta” box)</translation>
    </message>
    <message>
        <source>HEIF 文件结构损坏（没有“iloc”盒子）</source>
        <translation>the HEIF file is damaged (no “iloc” box)</translation>
    </message>
    <message>
        <source>HEIF 解码失败</source>
        <translation>HEIF decoding failed</translation>
    </message>
    <message>
        <source>无法加载 HEIF 解码库 %1：%2</source>
        <translation>cannot load the HEIF decoding library %1: %2</translation>
    </message>
    <message>
        <source>HEIF 解码库 %1 缺少函数 %2</source>
        <translation>the HEIF decoding library %1 lacks the function %2</translation>
    </message>
    <message>
        <source>内部错误：读取的行超出图片</source>
        <translation>internal error: rows read past the end of the picture</translation>
    </message>
    <message>
        <source>BMP 文件头无效</source>
        <translation>the BMP header is not valid</translation>
    </message>
    <message>
        <source>文件在读取后被更改</source>
        <translation>the file changed after it was read</translation>
    </message>
    <message>
        <source>内存不足，无法生成图片</source>
        <translation>Not enough memory to make the picture</translation>
    </message>
    <message>
        <source>拼接结果为空：没有可绘制的像素</source>
        <translation>The merged picture is empty: there are no pixels to draw</translation>
    </message>
    <message>
        <source>拼接结果为 %1 x %2 像素，超过 JPEG 格式每边 %3 像素的上限；请减少图片或保存为 PNG</source>
        <translation>The merged picture is %1 x %2 pixels, over the JPEG limit of %3 pixels a side; use fewer pictures or save as PNG</translation>
    </message>
    <message>
        <source>拼接结果为 %1 x %2 像素，超过 BMP 格式 4 GiB 的上限；请保存为 JPEG 或 PNG</source>
        <translation>The merged picture is %1 x %2 pixels, over the BMP limit of 4 GiB; save as JPEG or PNG</translation>
    </message>
    <message>
        <source>无法写入 BMP 图片：%1</source>
        <translation>Cannot write the BMP picture: %1</translation>
    </message>
    <message>
        <source>渐进式 JPEG 的扫描超过 %1 次</source>
        <translation>the progressive JPEG has more than %1 scans</translation>
    </message>
    <message>
        <source>无法写入 JPEG 图片：%1</source>
        <translation>Cannot write the JPEG picture: %1</translation>
    </message>
    <message>
        <source>解码尺寸与文件头不符</source>
        <translation>the decoded size does not match the header</translation>
    </message>
    <message>
        <source>内部错误：图片目标尺寸为零</source>
        <translation>Internal error: the picture&apos;s target size is zero</translation>
    </message>
    <message>
        <source>无法写入 PNG 图片：%1</source>
        <translation>Cannot write the PNG picture: %1</translation>
    </message>
    <message>
        <source>无法写入 PNG 图片：压缩器初始化失败</source>
        <translation>Cannot write the PNG picture: the compressor could not start</translation>
    </message>
    <message>
        <source>无法写入 PNG 图片：压缩失败</source>
        <translation>Cannot write the PNG picture: compression failed</translation>
    </message>
    <message>
        <source>图片尺寸为零，无法拼接</source>
        <translation>A picture has no pixels and cannot be merged</translation>
    </message>
    <message>
        <source>图片大小超出最大限制！</source>
        <translation>The picture size exceeds the maximum limit!</translation>
    </message>
    <message>
        <source>没有可拼接的图片：图片列表为空</source>
        <translation>There are no pictures to merge: the picture list is empty</translation>
    </message>
    <message>
        <source>没有可用于 %1 的编码器</source>
        <translation>There is no encoder for %1</translation>
    </message>
    <message>
        <source>文件已损坏或不完整</source>
        <translation>the file is damaged or incomplete</translation>
    </message>
    <message>
        <source>无法创建文件 %1：%2</source>
        <translation>Cannot create the file %1: %2</translation>
    </message>
    <message>
        <source>内存不足，无法生成预览</source>
        <translation>Not enough memory to make the preview</translation>
    </message>
    <message>
        <source>无法启动打印：%1</source>
        <translation>Cannot start printing: %1</translation>
    </message>
    <message>
        <source>无法启动打印程序 lp：%1</source>
        <translation>Cannot start the printing program lp: %1</translation>
    </message>
    <message>
        <source>lp 打印失败</source>
        <translation>lp could not print</translation>
    </message>
    <message>
        <source>内存不足，无法生成 BMP 图片</source>
        <translation>Not enough memory to make the BMP picture</translation>
    </message>
    <message>
        <source>无法写入 BMP 图片：行数超过图片高度</source>
        <translation>Cannot write the BMP picture: more rows than the picture is high</translation>
    </message>
    <message>
        <source>无法写入 BMP 图片：缺少 %1 行像素</source>
        <translation>Cannot write the BMP picture: %1 rows of pixels are missing</translation>
    </message>
    <message>
        <source>文件不完整（JPEG 数据在结束标记前中断）</source>
        <translation>the file is incomplete (the JPEG data ends before its end marker)</translation>
    </message>
    <message>
        <source>拼图已取消</source>
        <translation>The merge was cancelled</translation>
    </message>
    <message>
        <source>内部错误：上一个拼图尚未结束</source>
        <translation>Internal error: the previous merge has not ended</translation>
    </message>
    <message>
        <source>无法创建合并所需的线程：%1</source>
        <translation>Cannot create the threads the merge needs: %1</translation>
    </message>
    <message>
        <source>不支持的 JPEG 颜色空间</source>
        <translation>the JPEG colour space is not supported</translation>
    </message>
    <message>
        <source>文件不完整（TIFF 数据超出文件末尾）</source>
        <translation>incomplete file (TIFF data past its end)</translation>
    </message>
    <message>
        <source>TIFF 图像目录缺少图片尺寸</source>
        <translation>the TIFF image directory gives no picture size</translation>
    </message>
    <message>
        <source>TIFF 图片尺寸无效</source>
        <translation>the TIFF picture size is not valid</translation>
    </message>
    <message>
        <source>TIFF 图块尺寸无效</source>
        <translation>the TIFF tile size is not valid</translation>
    </message>
    <message>
        <source>TIFF 图像目录缺少条带或图块的位置</source>
        <translation>the TIFF image directory does not say where its strips or tiles are</translation>
    </message>
    <message>
        <source>TIFF 条带或图块的数量与图片尺寸不符（%1 个，应为 %2 个）</source>
        <translation>the TIFF lists %1 strips or tiles where its size needs %2</translation>
    </message>
    <message>
        <source>TIFF 文件头无效</source>
        <translation>the TIFF header is not valid</translation>
    </message>
    <message>
        <source>TIFF 文件中没有图像</source>
        <translation>the TIFF file holds no image</translation>
    </message>
    <message>
        <source>TIFF 图像目录超过 %1 个</source>
        <translation>the TIFF file has more than %1 image directories</translation>
    </message>
    <message>
        <source>TIFF 图像目录形成循环（文件已损坏）</source>
        <translation>the TIFF image directories form a loop (the file is damaged)</translation>
    </message>
    <message>
        <source>TIFF 图块无法解码</source>
        <translation>a TIFF tile cannot be decoded</translation>
    </message>
    <message>
        <source>TIFF 图像数据无法解码</source>
        <translation>the TIFF image data cannot be decoded</translation>
    </message>
    <message>
        <source>不是可读的 TIFF 文件</source>
        <translation>not a readable TIFF file</translation>
    </message>
    <message>
        <source>不支持的 TIFF 压缩方式 %1</source>
        <translation>TIFF compression %1 is not supported</translation>
    </message>
    <message>
        <source>TIFF 条带或图块过大</source>
        <translation>a TIFF strip or tile is too large</translation>
    </message>
    <message>
        <source>TIFF 调色板图片缺少颜色表</source>
        <translation>the TIFF palette picture has no colour map</translation>
    </message>
    <message>
        <source>TIFF 行大小无效</source>
        <translation>the TIFF row size is not valid</translation>
    </message>
    <message>
        <source>无法写入 TIFF 图片：%1</source>
        <translation>Cannot write the TIFF picture: %1</translation>
    </message>
    <message>
        <source>libtiff 报告失败</source>
        <translation>libtiff reported a failure</translation>
    </message>
    <message>
        <source>内存不足，无法生成 TIFF 图片</source>
        <translation>Not enough memory to make the TIFF picture</translation>
    </message>
    <message>
        <source>无法写入 TIFF 图片：行数超过图片高度</source>
        <translation>Cannot write the TIFF picture: more rows than its height</translation>
    </message>
    <message>
        <source>无法写入 TIFF 图片：缺少 %1 行像素</source>
        <translation>Cannot write the TIFF picture: %1 rows of pixels are missing</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>WebP 文件头不完整</source>
        <translation>the WebP header is incomplete</translation>
    </message>
    <message>
        <source>WebP 文件不完整（RIFF 数据超出文件末尾）</source>
        <translation>the WebP file is incomplete (its RIFF data runs past the end of the file)</translation>
    </message>
    <message>
        <source>WebP 文件不完整</source>
        <translation>the WebP file is incomplete</translation>
    </message>
    <message>
        <source>WebP 数据块超出文件末尾（文件已损坏或不完整）</source>
        <translation>a WebP chunk runs past the end of the file (the file is damaged or incomplete)</translation>
    </message>
    <message>
        <source>WebP 的第一个数据块不是图像头</source>
        <translation>the first chunk of the WebP is not an image header</translation>
    </message>
    <message>
        <source>WebP 扩展头无效</source>
        <translation>the WebP extended header is not valid</translation>
    </message>
    <message>
        <source>WebP 附加信息超过 %1 MiB，不像是普通图片</source>
        <translation>the WebP metadata exceeds %1 MiB, which no ordinary picture has</translation>
    </message>
    <message>
        <source>WebP 中没有图像数据</source>
        <translation>the WebP holds no image data</translation>
    </message>
    <message>
        <source>GIF 文件不完整</source>
        <translation>the GIF file is incomplete</translation>
    </message>
    <message>
        <source>GIF 中没有图像</source>
        <translation>the GIF holds no image</translation>
    </message>
    <message>
        <source>GIF 数据块无效</source>
        <translation>a GIF block is not valid</translation>
    </message>
    <message>
        <source>GIF 声明的尺寸远超其数据所能表示的范围</source>
        <translation>the GIF declares a size far beyond what its data can hold</translation>
    </message>
    <message>
        <source>GIF 没有调色板</source>
        <translation>the GIF has no colour table</translation>
    </message>
    <message>
        <source>文件不完整</source>
        <translation>the file is incomplete</translation>
    </message>
    <message>
        <source>读取超出图片末尾</source>
        <translation>a read went past the end of the picture</translation>
    </message>
    <message>
        <source>详细信息请运行 &apos;quiltora --help&apos;。</source>
        <translation>Try &apos;quiltora --help&apos; for more information.</translation>
    </message>
    <message>
        <source>%1：不是 .jpg、.jpeg、.png 或 .bmp 文件</source>
        <translation>%1: not a .jpg, .jpeg, .png or .bmp file</translation>
    </message>
    <message>
        <source>已跳过 %1</source>
        <translation>skipped %1</translation>
    </message>
    <message>
        <source>选项 &apos;%1&apos; 不带值</source>
        <translation>option &apos;%1&apos; takes no value</translation>
    </message>
    <message>
        <source>未知选项 &apos;%1&apos;</source>
        <translation>unknown option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>选项 &apos;%1&apos; 需要一个值</source>
        <translation>option &apos;%1&apos; needs a value</translation>
    </message>
    <message>
        <source>选项 &apos;%1&apos; 需要一个文件名</source>
        <translation>option &apos;%1&apos; needs a file name</translation>
    </message>
    <message>
        <source>--gap 必须是 0 到 100 的整数，不能是 &apos;%1&apos;</source>
        <translation>--gap must be a whole number from 0 to 100, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--quality 必须是 50 到 100 的整数，不能是 &apos;%1&apos;</source>
        <translation>--quality must be a whole number from 50 to 100, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--open 不能与 -o、--format、--horizontal、--vertical、--gap 或 --quality 同用</source>
        <translation>--open takes no -o, --format, --horizontal, --vertical, --gap or --quality</translation>
    </message>
    <message>
        <source>没有要拼接的图片</source>
        <translation>no pictures to merge</translation>
    </message>
    <message>
        <source>无法把图片写到标准输出</source>
        <translation>could not write the picture to standard output</translation>
    </message>
    <message>
        <source>%1/%2 张图片</source>
        <translation>%1/%2 pictures</translation>
    </message>
    <message>
        <source></source>
        <translation>read past the end of the picture</translation>
    </message>
    <message>
        <source>不是可以读取的图片（%1）</source>
        <translation>not a picture of a readable type (%1)</translation>
    </message>
    <message>
        <source>所有图片</source>
        <translation>All pictures</translation>
    </message>
    <message>
        <source>拼接结果为 %1 x %2 像素，超过 WebP 格式每边 %3 像素的上限；请减少图片或保存为 PNG</source>
        <translation>The merged picture would be %1 x %2 pixels, more than the WebP format&apos;s limit of %3 pixels a side; use fewer pictures or save as PNG</translation>
    </message>
    <message>
        <source>WebP 动画结构无效</source>
        <translation>the WebP animation is not valid</translation>
    </message>
    <message>
        <source>WebP 动画的第一帧不完整</source>
        <translation>the first frame of the WebP animation is incomplete</translation>
    </message>
    <message>
        <source>WebP 动画的第一帧超出画布</source>
        <translation>the first frame of the WebP animation lies outside its canvas</translation>
    </message>
    <message>
        <source>无法写入 WebP 图片：%1</source>
        <translation>Cannot write the WebP picture: %1</translation>
    </message>
    <message>
        <source>行数超出图片高度</source>
        <translation>more rows than the picture is high</translation>
    </message>
    <message>
        <source>图片行数不足</source>
        <translation>fewer rows than the picture is high</translation>
    </message>
    <message>
        <source>无法保存为 %1 文件：Quiltora 只能写入 JPEG、PNG、BMP、WebP 和 TIFF 图片</source>
        <translation>Cannot save as a %1 file: Quiltora writes JPEG, PNG, BMP, WebP and TIFF pictures</translation>
    </message>
    <message>
        <source>--format 只能是 jpeg、png、bmp、webp 或 tiff，不能是 &apos;%1&apos;</source>
        <translation>--format must be jpeg, png, bmp, webp or tiff, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>用法：quiltora [图片]
      quiltora 图片 图片...
      quiltora 选项... [--] 图片...

把图片（JPEG、PNG、BMP、WebP、GIF、TIFF、HEIF/HEIC、AVIF）横向或纵向拼接成
一张。图片的类型按内容判断，不看名字。

不带参数时 quiltora 打开窗口；带一张图片时，窗口打开并以这张图片为第一个
图块。两个或更多参数时不开窗口，用保存的设置把其中的图片拼接成第一个参数
所在文件夹中的 MergedIMG.jpg；只有 .jpg、.jpeg、.png 和 .bmp 文件参加，其他
参数被跳过（选项模式接受每种类型：quiltora -- a.jpg b.webp）。

第一个参数以“-”开头（且不是图片的名字）时进入选项模式。未给出的选项取保存
的设置，这个模式从不改动设置。每个输入都必须是图片（.jpg、.jpeg、.png、
.bmp、.webp、.gif、.tif、.tiff、.heic、.heif、.avif）。
  -o, --output 文件   写到“文件”，类型按扩展名（.jpg、.jpeg、.jpe 为 JPEG，
                      .png 为 PNG，.webp 为 WebP，.tif、.tiff 为 TIFF，其他
                      为 BMP；拒绝 .heic、.heif、.avif 和 .gif）；“-”是标准
                      输出。
                      默认：第一张图片所在文件夹中的 MergedIMG.jpg
                      （用 --format 时为 .png、.bmp、.webp、.tif）
      --format 类型   jpeg、png、bmp、webp 或 tiff，不管“文件”的扩展名
                      （两者都没有指定时为 JPEG）
      --horizontal    横向拼接，都缩放到最低的高度
      --vertical      纵向拼接，都缩放到最窄的宽度
      --gap N         图片间隔的像素数，0 到 100
      --quality N     JPEG 和 WebP 质量，50 到 100
      --open          打开窗口，按顺序把这些图片作为图块
      --              其后都是图片，名字以“-”开头的也是
  -h, --help          显示本说明并退出
      --version       显示版本并退出

设置：%1 保存布局、间隔和质量。

退出状态：0 完成；1 拼图失败或有输入不是图片；2 命令行有误。

示例：
  quiltora a.jpg b.png c.bmp
  quiltora --vertical --gap 10 -o strip.png a.jpg b.jpg
  quiltora --format png -o - a.jpg b.jpg &gt; joined.png
  quiltora --open a.jpg b.jpg
  quiltora -o joined.webp -- photo.webp anim.gif
</source>
        <translation>Usage: quiltora [PICTURE]
       quiltora PICTURE PICTURE...
       quiltora OPTION... [--] PICTURE...

Joins pictures (JPEG, PNG, BMP, WebP, GIF, TIFF, HEIF/HEIC, AVIF) side by
side or one above the other. A picture&apos;s type is told by its content, not
by its name.

With no argument, quiltora opens its window; with one picture, the window
opens with that picture as its first tile. Two or more arguments merge the
pictures among them without a window into MergedIMG.jpg in the first
argument&apos;s folder, with the saved settings; only .jpg, .jpeg, .png and .bmp
files take part, other arguments are skipped (the options mode takes every
type: quiltora -- a.jpg b.webp).

A first argument that begins with &quot;-&quot; (and is not a picture&apos;s name) starts
the options mode. Options not given take the saved settings, which this mode
never changes. Every input must be a picture (.jpg, .jpeg, .png, .bmp,
.webp, .gif, .tif, .tiff, .heic, .heif, .avif).
  -o, --output FILE   write to FILE, its type by its extension (.jpg, .jpeg,
                      .jpe JPEG, .png PNG, .webp WebP, .tif, .tiff TIFF,
                      anything else BMP; .heic, .heif, .avif and .gif are
                      refused); &quot;-&quot; is standard output.
                      Default: MergedIMG.jpg (.png, .bmp, .webp, .tif with
                      --format) in the first picture&apos;s folder
      --format TYPE   jpeg, png, bmp, webp or tiff, whatever FILE&apos;s extension
                      says (JPEG when neither says)
      --horizontal    side by side, all scaled to the lowest height
      --vertical      one above the other, all scaled to the narrowest width
      --gap N         pixels between the pictures, 0 to 100
      --quality N     JPEG and WebP quality, 50 to 100
      --open          open the window with the pictures as tiles, in order
      --              what follows are pictures, even names beginning with &quot;-&quot;
  -h, --help          show this text and exit
      --version       show the version and exit

Settings: %1 keeps the layout, the gap and the quality.

Exit status: 0 when done; 1 when a merge failed or an input is not a
picture; 2 when the command line is wrong.

Examples:
  quiltora a.jpg b.png c.bmp
  quiltora --vertical --gap 10 -o strip.png a.jpg b.jpg
  quiltora --format png -o - a.jpg b.jpg &gt; joined.png
  quiltora --open a.jpg b.jpg
  quiltora -o joined.webp -- photo.webp anim.gif
</translation>
    </message>
    <message>
        <source>已跳过 %1：批处理只接受 .jpg、.jpeg、.png 和 .bmp 文件；要包括它，请用选项模式：quiltora -- a.heic b.webp</source>
        <translation>skipped %1: the batch run takes only .jpg, .jpeg, .png and .bmp files; to include it, use the options mode: quiltora -- a.heic b.webp</translation>
    </message>
    <message>
        <source>%1：不是 quiltora 能读取的图片类型（%2）</source>
        <translation>%1: not a picture of a type quiltora reads (%2)</translation>
    </message>
</context>
<context>
    <name>quiltora::ui::TfrmMerger</name>
    <message>
        <source>图片数：%1</source>
        <translation>Pictures: %1</translation>
    </message>
    <message>
        <source>版本：%1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>程序制作：Kestrova</source>
        <translation>Made by Kestrova</translation>
    </message>
    <message>
        <source>不积跬步，无以至千里。</source>
        <translation>Every journey begins with one step.</translation>
    </message>
    <message>
        <source>单击图片开始打印</source>
        <translation>Click the picture to print it</translation>
    </message>
    <message>
        <source>清除图片列表</source>
        <translation>Clear the picture list</translation>
    </message>
    <message>
        <source>打印图片</source>
        <translation>Print the picture</translation>
    </message>
    <message>
        <source>添加图片</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>选择要拼接的图片文件，加到图片列表的末尾</source>
        <translation>Choose picture files to merge; they are added at the end of the list</translation>
    </message>
    <message>
        <source>保存拼图</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>横向拼接</source>
        <translation>Row</translation>
    </message>
    <message>
        <source>图片并排拼接，全部缩放到最矮那张的高度</source>
        <translation>Pictures side by side, all scaled to the height of the lowest</translation>
    </message>
    <message>
        <source>纵向拼接</source>
        <translation>Column</translation>
    </message>
    <message>
        <source>图片上下拼接，全部缩放到最窄那张的宽度</source>
        <translation>Pictures one above the other, all scaled to the width of the narrowest</translation>
    </message>
    <message>
        <source>横向拼接示意</source>
        <translation>Side by side layout sign</translation>
    </message>
    <message>
        <source>两格并排的方框</source>
        <translation>A box of two cells side by side</translation>
    </message>
    <message>
        <source>纵向拼接示意</source>
        <translation>Stacked layout sign</translation>
    </message>
    <message>
        <source>两格上下排列的方框</source>
        <translation>A box of two cells one above the other</translation>
    </message>
    <message>
        <source>图片间隔</source>
        <translation>Gap</translation>
    </message>
    <message>
        <source>右边的数字框设定图片间隔</source>
        <translation>The number box on the right sets the gap</translation>
    </message>
    <message>
        <source>图片质量</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>右边的数字框设定图片质量</source>
        <translation>The number box on the right sets the quality</translation>
    </message>
    <message>
        <source>相邻图片之间的空白像素数，0 到 100</source>
        <translation>Blank pixels between neighbouring pictures, 0 to 100</translation>
    </message>
    <message>
        <source>保存为 JPEG 时的质量，50 到 100，每步 5</source>
        <translation>The JPEG quality of the merged picture, 50 to 100 in steps of 5</translation>
    </message>
    <message>
        <source>预览区</source>
        <translation>Preview pane</translation>
    </message>
    <message>
        <source>显示拼接结果的区域</source>
        <translation>The area that shows the merged picture</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>拼接结果按比例缩放后的预览；单击即打印</source>
        <translation>The merged picture, fitted into the pane; click to print it</translation>
    </message>
    <message>
        <source>打印拼接好的图片</source>
        <translation>Prints the merged picture</translation>
    </message>
    <message>
        <source>图片列表</source>
        <translation>Picture list</translation>
    </message>
    <message>
        <source>按拼接顺序排列的缩略图；把一张拖到另一张上可交换两者的位置</source>
        <translation>Thumbnails in merge order; drag one onto another to swap them</translation>
    </message>
    <message>
        <source>缩略图</source>
        <translation>Thumbnails</translation>
    </message>
    <message>
        <source>单击一张缩略图可单独预览它；右击可清除图片列表</source>
        <translation>Click a thumbnail to preview it alone; right-click to clear the picture list</translation>
    </message>
    <message>
        <source>删除图片</source>
        <translation>Delete picture</translation>
    </message>
    <message>
        <source>从列表中删除选中的图片</source>
        <translation>Removes the selected picture from the list</translation>
    </message>
    <message>
        <source>清空列表</source>
        <translation>Clear the list</translation>
    </message>
    <message>
        <source>删除列表中的全部图片</source>
        <translation>Removes every picture from the list</translation>
    </message>
    <message>
        <source>状态栏</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>图片数或版本、作者和格言</source>
        <translation>Picture count or version, maker and motto</translation>
    </message>
    <message>
        <source>第 %1 张，共 %2 张：%3</source>
        <translation>Picture %1 of %2: %3</translation>
    </message>
    <message>
        <source>以下文件无法作为图片读取，未添加：</source>
        <translation>These files cannot be read as pictures and were not added:</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <source>无法保存粘贴的图片 %1：%2</source>
        <translation>Cannot save the pasted picture %1: %2</translation>
    </message>
    <message>
        <source>无法创建文件 %1：%2</source>
        <translation>Cannot create the file %1: %2</translation>
    </message>
    <message>
        <source>没有可打印的图片</source>
        <translation>There is no picture to print</translation>
    </message>
    <message>
        <source>没有可用的打印机</source>
        <translation>No printer is available</translation>
    </message>
    <message>
        <source>打印机不存在</source>
        <translation>The printer does not exist</translation>
    </message>
    <message>
        <source>打印服务没有运行</source>
        <translation>The printing service is not running</translation>
    </message>
    <message>
        <source>打印失败：%1</source>
        <translation>Printing failed: %1</translation>
    </message>
    <message>
        <source>内存中的图片类型无法识别，无法打印</source>
        <translation>The picture in memory is of an unknown type and cannot be printed</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取消拼图（Esc）</source>
        <translation>Cancel the merge (Esc)</translation>
    </message>
    <message>
        <source>拼图进度</source>
        <translation>Merge progress</translation>
    </message>
    <message>
        <source>拼图较久时显示进度和取消按钮</source>
        <translation>Shows the progress and a cancel button while a merge takes long</translation>
    </message>
    <message>
        <source>已完成的图片数和总数</source>
        <translation>Pictures done and pictures in all</translation>
    </message>
    <message>
        <source>取消拼图</source>
        <translation>Cancel the merge</translation>
    </message>
    <message>
        <source>停止正在进行的拼图（Esc）</source>
        <translation>Stops the running merge (Esc)</translation>
    </message>
    <message>
        <source>拼图中：%v/%m 张</source>
        <translation>Merging: %v of %m</translation>
    </message>
    <message>
        <source>添加 %1 张图片</source>
        <translation>adding pictures (%1)</translation>
    </message>
    <message>
        <source>已添加 %1 张图片 · Ctrl+Z 撤销</source>
        <translation>Pictures added: %1 · Ctrl+Z to undo</translation>
    </message>
    <message>
        <source>删除 %1</source>
        <translation>deleting %1</translation>
    </message>
    <message>
        <source>已删除 %1 · Ctrl+Z 撤销</source>
        <translation>Deleted %1 · Ctrl+Z to undo</translation>
    </message>
    <message>
        <source>清空 %1 张图片</source>
        <translation>clearing pictures (%1)</translation>
    </message>
    <message>
        <source>已清空 %1 张图片 · Ctrl+Z 撤销</source>
        <translation>Pictures cleared: %1 · Ctrl+Z to undo</translation>
    </message>
    <message>
        <source>交换 %1 和 %2</source>
        <translation>swapping %1 and %2</translation>
    </message>
    <message>
        <source>已交换 %1 和 %2 · Ctrl+Z 撤销</source>
        <translation>Swapped %1 and %2 · Ctrl+Z to undo</translation>
    </message>
    <message>
        <source>没有可撤销的操作</source>
        <translation>Nothing to undo</translation>
    </message>
    <message>
        <source>已撤销：%1 · Ctrl+Shift+Z 重做</source>
        <translation>Undone: %1 · Ctrl+Shift+Z to redo</translation>
    </message>
    <message>
        <source>没有可重做的操作</source>
        <translation>Nothing to redo</translation>
    </message>
    <message>
        <source>已重做：%1 · Ctrl+Z 撤销</source>
        <translation>Redone: %1 · Ctrl+Z to undo</translation>
    </message>
    <message>
        <source>Jpeg图片(*.jpg)|*.jpg|PNG图片(*.png)|*.png|BMP图片(*.bmp)|*.bmp|WebP图片(*.webp)|*.webp|TIFF图片(*.tif)|*.tif;*.tiff</source>
        <translation>JPEG picture (*.jpg)|*.jpg|PNG picture (*.png)|*.png|BMP picture (*.bmp)|*.bmp|WebP picture (*.webp)|*.webp|TIFF picture (*.tif)|*.tif;*.tiff</translation>
    </message>
    <message>
        <source>把拼接好的图片保存为 JPEG、PNG、BMP、WebP 或 TIFF 文件，类型由文件扩展名决定</source>
        <translation>Saves the merged picture as a JPEG, PNG, BMP, WebP or TIFF file, by the file name&apos;s extension</translation>
    </message>
    <message>
        <source>%1：不是 quiltora 能读取的图片类型（%2）</source>
        <translation>%1: not a picture of a type quiltora reads (%2)</translation>
    </message>
</context>
</TS>
